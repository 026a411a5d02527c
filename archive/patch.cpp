// Recording the change between two archives as steps, writing and reading them as JSON, and
// replaying them on another copy.

#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/json.h"
#include "archive/names.h"

#include <map>

namespace qb {

namespace {

struct Located {
    std::int32_t index = 0;
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// Each name's entries in table order; broken entries are refused as in a rebuild.
std::map<std::string, std::vector<Located>> entriesByName(CheckedFile& archive,
                                                          const ArchiveTable& table) {
    std::map<std::string, std::vector<Located>> byName;
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        const EntryRecord& r = table.records[i];
        if (r.offset < 0 || r.size < 0 || std::int64_t{r.offset} + r.size > table.fileLength)
            throw Failure("Nothing written: #" + std::to_string(i + 1) + " \"" +
                          entryNameText(r.name) + "\" lies outside " + archive.path());
        byName[entryNameText(r.name)].push_back({std::int32_t(i), r.offset, r.size});
    }
    return byName;
}

std::vector<EntrySpan> spansOf(const ArchiveTable& table) {
    std::vector<EntrySpan> spans;
    spans.reserve(table.records.size());
    for (const EntryRecord& r : table.records)
        spans.push_back({r.offset, r.size});
    return spans;
}

ArchiveTable openTable(CheckedFile& file, const std::string& path) {
    file.bind(path);
    file.openForReading();
    return readWholeTable(file);
}

// A small reader for the patch's own JSON: objects, arrays, strings and integers.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    struct Value {
        enum class Type { Object, Array, String, Number } type = Type::Number;
        std::map<std::string, Value> fields;
        std::vector<Value> items;
        std::string text;
        std::int64_t number = 0;
        const Value& at(const std::string& key) const {
            const auto found = fields.find(key);
            if (type != Type::Object || found == fields.end())
                throw Failure("The patch lacks \"" + key + "\"");
            return found->second;
        }
        const std::string& string() const {
            if (type != Type::String)
                throw Failure("The patch has a number where text belongs");
            return text;
        }
        // A patch whose parts are of the wrong kind is refused, not read as empty or zero.
        const std::vector<Value>& array() const {
            if (type != Type::Array)
                throw Failure("The patch has something else where a list belongs");
            return items;
        }
        std::int64_t integer() const {
            if (type != Type::Number)
                throw Failure("The patch has something else where a number belongs");
            return number;
        }
    };

    Value document() {
        Value value = parse(0);
        skipSpace();
        if (m_at != m_text.size())
            fail();
        return value;
    }

private:
    [[noreturn]] void fail() const {
        throw Failure("The patch is not valid JSON (at byte " + std::to_string(m_at) + ")");
    }
    void skipSpace() {
        while (m_at < m_text.size() &&
               std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos)
            ++m_at;
    }
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c))
            fail();
    }
    std::string parseString() {
        expect('"');
        std::string out;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            char c = m_text[m_at++];
            if (c == '\\') {
                if (m_at >= m_text.size())
                    fail();
                c = m_text[m_at++];
                if (c == 'u') {
                    if (m_at + 4 > m_text.size() ||
                        m_text.substr(m_at, 4).find_first_not_of("0123456789abcdefABCDEF") !=
                            std::string::npos)
                        fail();
                    const unsigned long code = std::stoul(m_text.substr(m_at, 4), nullptr, 16);
                    m_at += 4;
                    if (code >= 0x80)
                        fail(); // the writer escapes control bytes only
                    c = static_cast<char>(code);
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if (c == 'r') {
                    c = '\r';
                } else if (c == 'b') {
                    c = '\b';
                } else if (c == 'f') {
                    c = '\f';
                } else if (c != '"' && c != '\\' && c != '/') {
                    fail();
                }
            }
            out += c;
        }
        expect('"');
        return out;
    }
    Value parse(int depth) {
        if (depth > 8)
            fail();
        Value value;
        skipSpace();
        if (m_at >= m_text.size())
            fail();
        const char c = m_text[m_at];
        if (c == '{') {
            value.type = Value::Type::Object;
            ++m_at;
            if (take('}'))
                return value;
            do {
                skipSpace();
                std::string key = parseString();
                expect(':');
                value.fields[key] = parse(depth + 1);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            value.type = Value::Type::Array;
            ++m_at;
            if (take(']'))
                return value;
            do
                value.items.push_back(parse(depth + 1));
            while (take(','));
            expect(']');
        } else if (c == '"') {
            value.type = Value::Type::String;
            value.text = parseString();
        } else {
            const std::size_t start = m_at;
            if (m_text[m_at] == '-')
                ++m_at;
            const std::size_t digits = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            if (m_at == digits || m_at - digits > 18)
                fail();
            value.number = std::stoll(m_text.substr(start, m_at - start));
        }
        return value;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

std::uint64_t parseHash(const std::string& text) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw Failure("The patch has a malformed hash \"" + text + "\"");
    return std::stoull(text, nullptr, 16);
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

std::string stepLabel(const PatchStep& step) {
    std::string label = std::string(kindName(step.kind)) + " \"" + cutForMessage(step.name) + "\"";
    if (step.occurrence > 1)
        label += " (occurrence " + std::to_string(step.occurrence) + ")";
    return label;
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

std::vector<PatchStep> recordPatch(const std::string& oldArchive, const std::string& newArchive,
                                   const std::string& filesFolder) {
    CheckedFile oldFile;
    CheckedFile newFile;
    const ArchiveTable oldTable = openTable(oldFile, oldArchive);
    const ArchiveTable newTable = openTable(newFile, newArchive);
    const auto oldByName = entriesByName(oldFile, oldTable);
    const auto newByName = entriesByName(newFile, newTable);
    const std::vector<std::uint64_t> oldHashes = hashEntries(oldFile, spansOf(oldTable));
    const std::vector<std::uint64_t> newHashes = hashEntries(newFile, spansOf(newTable));

    std::vector<PatchStep> steps;
    std::vector<std::pair<std::size_t, Located>> toSave; // step, entry of the new archive
    // Changes and additions in the new archive's table order, then removals in the old one's.
    std::map<std::string, std::int32_t> seen;
    for (std::size_t i = 0; i < newTable.records.size(); ++i) {
        const std::string name = entryNameText(newTable.records[i].name);
        const std::int32_t occurrence = ++seen[name];
        const Located& now = newByName.at(name)[std::size_t(occurrence - 1)];
        PatchStep step;
        step.name = name;
        step.occurrence = occurrence;
        step.fileSize = now.size;
        step.fileHash = newHashes[std::size_t(now.index)];
        const auto old = oldByName.find(name);
        if (old != oldByName.end() && std::size_t(occurrence) <= old->second.size()) {
            const Located& was = old->second[std::size_t(occurrence - 1)];
            step.expectedSize = was.size;
            step.expectedHash = oldHashes[std::size_t(was.index)];
            if (step.expectedSize == step.fileSize && step.expectedHash == step.fileHash)
                continue;
            step.kind = PatchStep::Kind::Change;
        } else {
            step.kind = PatchStep::Kind::Add;
        }
        toSave.emplace_back(steps.size(), now);
        steps.push_back(step);
    }
    for (const auto& [name, entries] : oldByName) {
        const auto now = newByName.find(name);
        const std::size_t kept = now == newByName.end() ? 0 : now->second.size();
        for (std::size_t k = kept; k < entries.size(); ++k) {
            PatchStep step;
            step.kind = PatchStep::Kind::Remove;
            step.name = name;
            step.occurrence = std::int32_t(k + 1);
            step.expectedSize = entries[k].size;
            step.expectedHash = oldHashes[std::size_t(entries[k].index)];
            steps.push_back(step);
        }
    }
    FileNamer namer;
    const auto standing = [&](const std::string& file) { return standingIn(filesFolder, file); };
    for (const auto& [stepIndex, entry] : toSave) {
        PatchStep& step = steps[stepIndex];
        const std::string bare = step.name.empty()
                                     ? "entry-" + std::to_string(std::int64_t{entry.index} + 1)
                                     : suggestedFileName(step.name);
        step.file = namer.take(bare, standing);
        saveEntry(newFile, {entry.offset, entry.size}, filesFolder + "/" + step.file, {},
                  Overwrite::Refused);
    }
    return steps;
}

std::string patchJson(const std::vector<PatchStep>& steps) {
    std::string out = "{\"quellbrand-patch\":1,\"steps\":[";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PatchStep& step = steps[i];
        out += i ? ",\n" : "\n";
        out += "{\"action\":\"" + std::string(kindName(step.kind)) +
               "\",\"name\":" + jsonString(step.name) +
               ",\"occurrence\":" + std::to_string(step.occurrence);
        if (step.kind != PatchStep::Kind::Add)
            out += ",\"expect\":{\"size\":" + std::to_string(step.expectedSize) + ",\"xxh3\":\"" +
                   hashText(step.expectedHash) + "\"}";
        if (step.kind != PatchStep::Kind::Remove)
            out += ",\"file\":" + jsonString(step.file) +
                   ",\"data\":{\"size\":" + std::to_string(step.fileSize) + ",\"xxh3\":\"" +
                   hashText(step.fileHash) + "\"}";
        out += "}";
    }
    return out + "\n]}\n";
}

std::vector<PatchStep> parsePatchJson(const std::string& text) {
    const auto document = JsonReader(text).document();
    if (document.at("quellbrand-patch").integer() != 1)
        throw Failure("The patch is of a version this program does not know");
    std::vector<PatchStep> steps;
    for (const auto& item : document.at("steps").array()) {
        PatchStep step;
        const std::string& action = item.at("action").string();
        if (action == "change")
            step.kind = PatchStep::Kind::Change;
        else if (action == "add")
            step.kind = PatchStep::Kind::Add;
        else if (action == "remove")
            step.kind = PatchStep::Kind::Remove;
        else
            throw Failure("The patch has an unknown action \"" + action + "\"");
        step.name = item.at("name").string();
        const std::int64_t occurrence = item.at("occurrence").integer();
        if (occurrence < 1 || occurrence > 2147483647)
            throw Failure("The patch has an occurrence out of range");
        step.occurrence = std::int32_t(occurrence);
        if (step.kind != PatchStep::Kind::Add) {
            step.expectedSize = item.at("expect").at("size").integer();
            step.expectedHash = parseHash(item.at("expect").at("xxh3").string());
        }
        if (step.kind != PatchStep::Kind::Remove) {
            step.file = item.at("file").string();
            if (step.file.empty() || suggestedFileName(step.file) != step.file)
                throw Failure("The patch names a file outside its folder: \"" + step.file + "\"");
            step.fileSize = item.at("data").at("size").integer();
            step.fileHash = parseHash(item.at("data").at("xxh3").string());
        }
        steps.push_back(step);
    }
    return steps;
}

EditReport applyPatch(const std::string& path, const std::vector<PatchStep>& steps,
                      const std::string& filesFolder, const EditOptions& options) {
    CheckedFile archive;
    const ArchiveTable table = openTable(archive, path);
    const auto byName = entriesByName(archive, table);
    // The entries the steps expect, hashed in one pass over the archive.
    std::vector<const Located*> expected(steps.size(), nullptr);
    std::vector<EntrySpan> spans;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const auto found = byName.find(steps[s].name);
        if (steps[s].kind == PatchStep::Kind::Add || found == byName.end() ||
            std::size_t(steps[s].occurrence) > found->second.size())
            continue;
        expected[s] = &found->second[std::size_t(steps[s].occurrence - 1)];
        spans.push_back({expected[s]->offset, expected[s]->size});
    }
    const std::vector<std::uint64_t> hashes = hashEntries(archive, spans);
    std::size_t nextHash = 0;
    std::vector<std::string> refused;
    std::vector<RebuildStep> rebuild;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PatchStep& step = steps[s];
        RebuildStep out;
        if (step.kind != PatchStep::Kind::Add) {
            if (expected[s] == nullptr) {
                refused.push_back(stepLabel(step) + ": no such entry");
                continue;
            }
            const Located& entry = *expected[s];
            const std::uint64_t hash = hashes[nextHash++];
            if (entry.size != step.expectedSize || hash != step.expectedHash) {
                refused.push_back(stepLabel(step) + ": the entry is not the one recorded");
                continue;
            }
            out.index = entry.index;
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
                                  error.what());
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
            out.name = encodeEntryName(step.name);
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
    archive.close();
    return rebuildWith(path, rebuild, options);
}

} // namespace qb
