// Recording the change between two archives as steps, writing and reading them as JSON, and
// replaying them on another copy.

#include "archive/patch.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/diff.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/json.h"
#include "archive/names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace qb {

namespace {

// Broken entries are refused as in a rebuild.
void refuseOutside(CheckedFile& archive, const ArchiveTable& table) {
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        const EntryRecord& r = table.records[i];
        if (r.offset < 0 || r.size < 0 || std::int64_t{r.offset} + r.size > table.fileLength)
            throw Failure("Nothing written: #" + std::to_string(i + 1) + " \"" +
                          entryNameText(r.name) + "\" lies outside " + archive.path());
    }
}

EntrySpan spanOf(const ArchiveTable& table, std::int64_t index) {
    const EntryRecord& r = table.records[std::size_t(index - 1)];
    return {r.offset, r.size};
}

using Json = nlohmann::json;

// The patch format's version this program writes; it reads this one and the first, whose adds
// record no count and no name bytes.
constexpr std::int64_t kPatchVersion = 2;

// At most n bytes of a message, cut where a character starts.
std::string cut(std::string text, std::size_t n) {
    if (text.size() <= n)
        return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n) + "...";
}

// The patch's JSON, with what the library would take silently refused as well: a key given
// twice in one object, where it keeps the last (so a second "steps" would replace the first).
Json parseDocument(const std::string& text) {
    struct Level {
        bool array = false;
        std::size_t index = 0;      // an array's item being read
        std::set<std::string> keys; // an object's keys so far
        std::string key;            // and the last of them
    };
    std::vector<Level> levels;
    // The innermost object's place, as a JSON pointer.
    const auto where = [&levels] {
        std::string path;
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            path += '/';
            if (levels[i].array) {
                path += std::to_string(levels[i].index);
                continue;
            }
            for (const char c : cut(levels[i].key, 40))
                path += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        }
        return path.empty() ? std::string("the top object") : "the object at " + path;
    };
    const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            levels.push_back({event == Event::array_start, 0, {}, {}});
            break;
        case Event::key: {
            Level& level = levels.back();
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second)
                throw Failure("The patch is not valid: the key " + jsonString(cut(level.key, 40)) +
                              " appears twice in " + where());
            break;
        }
        case Event::object_end:
        case Event::array_end:
            levels.pop_back();
            [[fallthrough]];
        case Event::value:
            if (!levels.empty() && levels.back().array)
                ++levels.back().index;
            break;
        }
        return true;
    };
    try {
        return Json::parse(text, callback);
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string what = error.what();
        const std::size_t at = what.find("parse error ");
        what = at == std::string::npos ? what : what.substr(at + 12);
        throw Failure("The patch is not valid JSON " + cut(what, 200));
    } catch (const Json::exception& error) {
        throw Failure(std::string("The patch is not valid JSON: ") + error.what());
    }
}

const Json& field(const Json& object, const std::string& key) {
    if (!object.is_object())
        throw Failure("The patch has something else where an object with \"" + key + "\" belongs");
    const auto found = object.find(key);
    if (found == object.end())
        throw Failure("The patch lacks \"" + key + "\"");
    return *found;
}

// A patch whose parts are of the wrong kind is refused, not read as empty or zero.
const std::string& textOf(const Json& value) {
    if (!value.is_string())
        throw Failure("The patch has something else where text belongs");
    return value.get_ref<const std::string&>();
}

const Json::array_t& listOf(const Json& value) {
    if (!value.is_array())
        throw Failure("The patch has something else where a list belongs");
    return value.get_ref<const Json::array_t&>();
}

std::int64_t integerOf(const Json& value) {
    const bool fits =
        value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
    if (!fits)
        throw Failure("The patch has something else where a whole number belongs");
    return value.get<std::int64_t>();
}

std::uint64_t parseHash(const std::string& text) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw Failure("The patch has a malformed hash \"" + cut(text, 40) + "\"");
    return std::stoull(text, nullptr, 16);
}

const char hexDigits[] = "0123456789abcdef";

std::string nameBytesText(const NameField& name) {
    std::string out;
    for (const std::uint8_t byte : name) {
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 15];
    }
    return out;
}

NameField parseNameBytes(const std::string& text) {
    if (text.size() != 2 * kNameSize || text.find_first_not_of(hexDigits) != std::string::npos)
        throw Failure("The patch has malformed name bytes \"" + cut(text, 40) + "\"");
    NameField name{};
    for (std::size_t i = 0; i < kNameSize; ++i)
        name[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return name;
}

// Whether the name as text gives back the field byte for byte, as an add of it would write.
bool spelledByText(const NameField& name) {
    try {
        return encodeEntryName(entryNameText(name)) == name;
    } catch (const Failure&) {
        return false;
    }
}

const char* kindName(PatchStep::Kind kind) {
    switch (kind) {
    case PatchStep::Kind::Change:
        return "change";
    case PatchStep::Kind::Add:
        return "add";
    case PatchStep::Kind::Remove:
        return "remove";
    }
    return "";
}

std::string entriesText(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string stepLabel(const PatchStep& step) {
    std::string label = std::string(kindName(step.kind)) + " \"" + cutForMessage(step.name) + "\"";
    if (step.occurrence > 1)
        label += " (occurrence " + std::to_string(step.occurrence) + ")";
    return label;
}

// A patch that says two things of one entry (two changes, a change and a removal) cannot be
// applied as meant, whichever step came first; nor can an add numbered among the entries it
// expects to be there already.
void refuseContradictions(const std::vector<PatchStep>& steps) {
    std::set<std::pair<std::string, std::int32_t>> named;
    for (const PatchStep& step : steps) {
        if (!named.insert({step.name, step.occurrence}).second)
            throw Failure(
                "Nothing written: the patch has more than one step on \"" + step.name + "\"" +
                (step.occurrence > 1 ? " (occurrence " + std::to_string(step.occurrence) + ")"
                                     : std::string()));
        if (step.kind == PatchStep::Kind::Add && step.expectedCount >= step.occurrence)
            throw Failure("Nothing written: " + stepLabel(step) + " expects " +
                          entriesText(step.expectedCount) + " of that name already");
    }
}

// Whether anything stands at folder/file; a symbolic link does too, even one that leads
// nowhere, since a save would follow it.
bool standingIn(const std::string& folder, const std::string& file) {
    SaveTarget target;
    const std::string path = folder + "/" + file;
    return fileHost().inspectTarget(path, target) != 0 ||
           target.kind != SaveTarget::Kind::Nothing || target.path != path;
}

} // namespace

std::vector<PatchStep> recordPatch(CheckedFile& oldFile, const Table& oldTable,
                                   CheckedFile& newFile, const Table& newTable,
                                   const ArchiveDiff& diff, const std::string& filesFolder) {
    refuseIncomplete(oldTable);
    refuseIncomplete(newTable);
    refuseOutside(oldFile, oldTable);
    refuseOutside(newFile, newTable);
    // A step names its entry by name and occurrence, which pair as the diff pairs entries.
    const std::vector<std::int32_t> oldOccurrences = nameOccurrences(oldTable.records);
    const std::vector<std::int32_t> newOccurrences = nameOccurrences(newTable.records);

    // Changes and additions in the new archive's table order, then removals by name and
    // occurrence.
    std::vector<PatchStep> steps;
    std::vector<PatchStep> removals;
    std::vector<std::int64_t> saved; // by step: the new archive's entry whose bytes it carries
    // The bytes of each step's entries not hashed by the comparison, hashed in one pass a side.
    std::vector<EntrySpan> oldSpans, newSpans;
    struct ToHash {
        bool removal; // removals[index], else steps[index]
        std::size_t index;
        bool olderSide; // its expected hash, else its file's
    };
    std::vector<ToHash> toHash;
    // An add expects the old archive's count of its name: the entries of that name there pair
    // with the first ones here, so it is one less than the first of the name added.
    std::map<std::string, std::int32_t> firstAdded;
    for (const EntryChange& change : diff.changes) {
        PatchStep step;
        if (change.kind == EntryChange::Kind::Removed) {
            const EntryRecord& was = oldTable.records[std::size_t(change.older - 1)];
            step.kind = PatchStep::Kind::Remove;
            step.name = entryNameText(was.name);
            step.occurrence = oldOccurrences[std::size_t(change.older - 1)];
            step.expectedSize = was.size;
            oldSpans.push_back(spanOf(oldTable, change.older));
            toHash.push_back({true, removals.size(), true});
            removals.push_back(step);
            continue;
        }
        const NameField& field = newTable.records[std::size_t(change.newer - 1)].name;
        step.name = entryNameText(field);
        step.occurrence = newOccurrences[std::size_t(change.newer - 1)];
        step.fileSize = newTable.records[std::size_t(change.newer - 1)].size;
        if (change.kind == EntryChange::Kind::Changed) {
            step.kind = PatchStep::Kind::Change;
            step.expectedSize = oldTable.records[std::size_t(change.older - 1)].size;
        } else {
            step.kind = PatchStep::Kind::Add;
            step.expectedCount =
                firstAdded.try_emplace(step.name, step.occurrence).first->second - 1;
            // An empty name or one with bytes after its zero byte is added as it stands.
            if (!spelledByText(field))
                step.nameBytes = field;
        }
        if (change.olderHash && change.newerHash) {
            step.expectedHash = *change.olderHash;
            step.fileHash = *change.newerHash;
        } else {
            newSpans.push_back(spanOf(newTable, change.newer));
            toHash.push_back({false, steps.size(), false});
            if (change.kind == EntryChange::Kind::Changed) {
                oldSpans.push_back(spanOf(oldTable, change.older));
                toHash.push_back({false, steps.size(), true});
            }
        }
        saved.push_back(change.newer);
        steps.push_back(step);
    }
    const std::vector<std::uint64_t> oldHashes = hashEntries(oldFile, oldSpans);
    const std::vector<std::uint64_t> newHashes = hashEntries(newFile, newSpans);
    std::size_t nextOld = 0, nextNew = 0;
    for (const ToHash& item : toHash) {
        PatchStep& step = item.removal ? removals[item.index] : steps[item.index];
        if (item.olderSide)
            step.expectedHash = oldHashes[nextOld++];
        else
            step.fileHash = newHashes[nextNew++];
    }
    std::stable_sort(removals.begin(), removals.end(), [](const PatchStep& a, const PatchStep& b) {
        return a.name != b.name ? a.name < b.name : a.occurrence < b.occurrence;
    });
    FileNamer namer;
    const auto standing = [&](const std::string& file) { return standingIn(filesFolder, file); };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        PatchStep& step = steps[k];
        const std::string bare =
            step.name.empty() ? "entry-" + std::to_string(saved[k]) : suggestedFileName(step.name);
        step.file = namer.take(bare, standing);
        saveEntry(newFile, spanOf(newTable, saved[k]), filesFolder + "/" + step.file, {},
                  Overwrite::Refused);
    }
    steps.insert(steps.end(), removals.begin(), removals.end());
    return steps;
}

std::string patchJson(const std::vector<PatchStep>& steps) {
    // Steps read from a patch of the first version record no count for an add, which the second
    // requires: they are written as the first version again, which reads them as they were.
    const bool uncounted = std::any_of(steps.begin(), steps.end(), [](const PatchStep& step) {
        return step.kind == PatchStep::Kind::Add && step.expectedCount < 0;
    });
    std::string out =
        "{\"quellbrand-patch\":" + std::to_string(uncounted ? 1 : kPatchVersion) + ",\"steps\":[";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PatchStep& step = steps[i];
        out += i ? ",\n" : "\n";
        out += "{\"action\":\"" + std::string(kindName(step.kind)) +
               "\",\"name\":" + jsonString(step.name);
        if (step.nameBytes)
            out += ",\"name-bytes\":\"" + nameBytesText(*step.nameBytes) + "\"";
        out += ",\"occurrence\":" + std::to_string(step.occurrence);
        if (step.kind != PatchStep::Kind::Add)
            out += ",\"expect\":{\"size\":" + std::to_string(step.expectedSize) + ",\"xxh3\":\"" +
                   hashText(step.expectedHash) + "\"}";
        else if (step.expectedCount >= 0)
            out += ",\"expect\":{\"count\":" + std::to_string(step.expectedCount) + "}";
        if (step.kind != PatchStep::Kind::Remove)
            out += ",\"file\":" + jsonString(step.file) +
                   ",\"data\":{\"size\":" + std::to_string(step.fileSize) + ",\"xxh3\":\"" +
                   hashText(step.fileHash) + "\"}";
        out += "}";
    }
    return out + "\n]}\n";
}

std::vector<PatchStep> parsePatchJson(const std::string& text) {
    const Json document = parseDocument(text);
    const std::int64_t version = integerOf(field(document, "quellbrand-patch"));
    if (version < 1 || version > kPatchVersion)
        throw Failure("The patch is of a version this program does not know");
    std::vector<PatchStep> steps;
    for (const Json& item : listOf(field(document, "steps"))) {
        PatchStep step;
        const std::string& action = textOf(field(item, "action"));
        if (action == "change")
            step.kind = PatchStep::Kind::Change;
        else if (action == "add")
            step.kind = PatchStep::Kind::Add;
        else if (action == "remove")
            step.kind = PatchStep::Kind::Remove;
        else
            throw Failure("The patch has an unknown action \"" + cut(action, 40) + "\"");
        step.name = textOf(field(item, "name"));
        const std::int64_t occurrence = integerOf(field(item, "occurrence"));
        if (occurrence < 1 || occurrence > 2147483647)
            throw Failure("The patch has an occurrence out of range");
        step.occurrence = std::int32_t(occurrence);
        if (step.kind != PatchStep::Kind::Add) {
            step.expectedSize = integerOf(field(field(item, "expect"), "size"));
            step.expectedHash = parseHash(textOf(field(field(item, "expect"), "xxh3")));
        } else if (version >= 2) {
            const std::int64_t count = integerOf(field(field(item, "expect"), "count"));
            if (count < 0 || count > 2147483647)
                throw Failure("The patch has a count out of range");
            step.expectedCount = std::int32_t(count);
            if (item.contains("name-bytes")) {
                step.nameBytes = parseNameBytes(textOf(item.at("name-bytes")));
                if (entryNameText(*step.nameBytes) != step.name)
                    throw Failure("The patch's name bytes of \"" + cut(step.name, 40) +
                                  "\" spell another name");
            }
        }
        if (step.kind != PatchStep::Kind::Remove) {
            step.file = textOf(field(item, "file"));
            if (step.file.empty() || suggestedFileName(step.file) != step.file)
                throw Failure("The patch names a file outside its folder: \"" + cut(step.file, 40) +
                              "\"");
            step.fileSize = integerOf(field(field(item, "data"), "size"));
            step.fileHash = parseHash(textOf(field(field(item, "data"), "xxh3")));
        }
        steps.push_back(step);
    }
    return steps;
}

EditReport applyPatch(const std::string& path, const std::vector<PatchStep>& steps,
                      const std::string& filesFolder, const EditOptions& options) {
    refuseContradictions(steps);
    refuseWhileCutOff(path);
    // Held from the checks to the end of the rebuild, so that nothing changes between them.
    CheckedFile archive;
    const std::string target = openToChange(archive, path, options);
    const ArchiveTable table = readWholeTable(archive);
    refuseOutside(archive, table);
    // The entry each step names, where the archive has it: the one a change or removal
    // expects, or for an add the one it would have made if it was applied already; found by
    // name and occurrence as a diff pairs entries, and hashed in one pass over the archive.
    std::unordered_map<std::string, std::vector<std::size_t>> stepsOfName;
    for (std::size_t s = 0; s < steps.size(); ++s)
        stepsOfName[steps[s].name].push_back(s);
    const std::vector<std::int32_t> occurrences = nameOccurrences(table.records);
    std::vector<std::int64_t> entries(steps.size(), -1); // index from 0
    std::vector<std::size_t> counts(steps.size(), 0);
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        const auto wanted = stepsOfName.find(entryNameText(table.records[i].name));
        if (wanted == stepsOfName.end())
            continue;
        for (const std::size_t s : wanted->second) {
            ++counts[s];
            if (steps[s].occurrence == occurrences[i])
                entries[s] = std::int64_t(i);
        }
    }
    std::vector<EntrySpan> spans;
    for (std::size_t s = 0; s < steps.size(); ++s)
        if (entries[s] >= 0)
            spans.push_back(spanOf(table, entries[s] + 1));
    const std::vector<std::uint64_t> hashes = hashEntries(archive, spans);
    std::size_t nextHash = 0;
    std::vector<std::string> refused;
    std::vector<RebuildStep> rebuild;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PatchStep& step = steps[s];
        const EntryRecord* entry =
            entries[s] >= 0 ? &table.records[std::size_t(entries[s])] : nullptr;
        const std::uint64_t hash = entry ? hashes[nextHash++] : 0;
        const bool holdsNew = entry && entry->size == step.fileSize && hash == step.fileHash;
        RebuildStep out;
        if (step.kind != PatchStep::Kind::Add) {
            if (entry == nullptr) {
                refused.push_back(stepLabel(step) + ": no such entry");
                continue;
            }
            if (entry->size != step.expectedSize || hash != step.expectedHash) {
                refused.push_back(stepLabel(step) +
                                  (step.kind == PatchStep::Kind::Change && holdsNew
                                       ? ": already applied"
                                       : ": the entry is not the one recorded"));
                continue;
            }
            out.index = std::int32_t(entries[s]);
        } else if (step.expectedCount >= 0 && counts[s] != std::size_t(step.expectedCount)) {
            refused.push_back(stepLabel(step) +
                              (holdsNew
                                   ? ": already applied"
                                   : ": the archive has " + entriesText(std::int64_t(counts[s])) +
                                         " of that name, the patch expects " +
                                         std::to_string(step.expectedCount)));
            continue;
        }
        if (step.kind == PatchStep::Kind::Add) {
            try {
                out.name = step.nameBytes ? *step.nameBytes : encodeEntryName(step.name);
            } catch (const Failure& failure) {
                refused.push_back(stepLabel(step) + ": " + failure.text());
                continue;
            }
        }
        if (step.kind != PatchStep::Kind::Remove) {
            out.file = filesFolder + "/" + step.file;
            CheckedFile file;
            try {
                file.bind(out.file);
                file.openForReading();
                if (file.size() != step.fileSize ||
                    hashRange(file, 0, step.fileSize) != step.fileHash) {
                    refused.push_back(stepLabel(step) + ": " + cutForMessage(step.file) +
                                      " is not the file recorded");
                    continue;
                }
            } catch (const IoError& error) {
                refused.push_back(stepLabel(step) + ": " + cutForMessage(step.file) + ": " +
                                  error.text());
                continue;
            }
        }
        if (step.kind != PatchStep::Kind::Remove)
            out.fileHash = step.fileHash;
        switch (step.kind) {
        case PatchStep::Kind::Change:
            out.kind = RebuildStep::Kind::Replace;
            break;
        case PatchStep::Kind::Remove:
            out.kind = RebuildStep::Kind::Remove;
            break;
        case PatchStep::Kind::Add:
            out.kind = RebuildStep::Kind::Add;
            break;
        }
        rebuild.push_back(out);
    }
    if (!refused.empty()) {
        std::string text = "Nothing written: ";
        for (std::size_t i = 0; i < refused.size(); ++i)
            text += (i ? "; " : "") + refused[i];
        throw Failure(text);
    }
    if (rebuild.empty())
        return {"nothing to apply"};
    return rebuildOpened(archive, target, rebuild, options);
}

} // namespace qb
