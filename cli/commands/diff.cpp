// diff: entries added, removed and changed between two archives; exit 1 when any. With
// --extract-changed the new versions go into a folder, and with --patch the change is recorded
// for apply.

#include "archive/diff.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/entry_data.h"
#include "archive/file_host.h"
#include "archive/patch.h"
#include "cli/command.h"
#include "cli/commands/patch_files.h"
#include "cli/commands/saving.h"
#include "cli/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <tuple>

namespace qbcli {

namespace {

struct DiffOptions {
    std::string older;
    std::string newer;
    Format format = Format::Text;
    std::string extractChanged; // a folder, or empty
    std::string patch;          // a file, or empty
    bool overwrite = false;
    bool quiet = false;
};

struct Change {
    const char* kind;
    std::int64_t older;
    std::int64_t newer;
    // A changed entry's XXH3-64 on each side, for the JSON report.
    std::uint64_t olderHash = 0;
    std::uint64_t newerHash = 0;
};

void printChange(Out& out, Format format, const Change& change, const qb::Table& older,
                 const qb::Table& newer, bool first) {
    const qb::EntryRecord* was =
        change.older ? &older.records[std::size_t(change.older - 1)] : nullptr;
    const qb::EntryRecord* now =
        change.newer ? &newer.records[std::size_t(change.newer - 1)] : nullptr;
    const qb::EntryRecord& named = now ? *now : *was;
    if (format == Format::Text) {
        out.left(change.kind, 8) << " ";
        if (was && now) {
            out << "#" << change.older << " -> #" << change.newer << " " << quoted(named) << " ";
            if (was->size != now->size)
                out << std::int64_t{was->size} << " -> " << qb::byteCount(now->size) << "\n";
            else
                out << qb::byteCount(now->size) << ", other content\n";
        } else {
            out << "#" << (now ? change.newer : change.older) << " " << quoted(named) << " "
                << qb::byteCount(named.size) << "\n";
        }
        return;
    }
    out << (first ? "\n" : ",\n") << "{\"change\":\"" << change.kind
        << "\",\"name\":" << jsonString(listedName(named));
    const bool hashed = was && now;
    if (was) {
        out << ",\"old\":{\"index\":" << change.older << ",\"size\":" << std::int64_t{was->size}
            << ",\"offset\":" << std::int64_t{was->offset};
        if (hashed)
            out << ",\"hash\":\"" << qb::hashText(change.olderHash) << "\"";
        out << "}";
    }
    if (now) {
        out << ",\"new\":{\"index\":" << change.newer << ",\"size\":" << std::int64_t{now->size}
            << ",\"offset\":" << std::int64_t{now->offset};
        if (hashed)
            out << ",\"hash\":\"" << qb::hashText(change.newerHash) << "\"";
        out << "}";
    }
    out << "}";
}

// The two archives open, their tables, and how they differ.
struct Comparison {
    qb::CheckedFile olderFile, newerFile;
    qb::Table older, newer;
    qb::ArchiveDiff diff;        // what the report and the patch are made from
    std::vector<Change> changes; // in the order they are reported
    int code = 0;                // 2 when some of either could not be compared
};

// Everything diff reports, computed in one place.
void compare(const DiffOptions& options, Comparison& c) {
    qb::CheckedFile& olderFile = c.olderFile;
    qb::CheckedFile& newerFile = c.newerFile;
    openForReading(olderFile, options.older);
    openForReading(newerFile, options.newer);
    // The two tables are read side by side; one progress line is enough.
    bool olderCut = false, newerCut = false;
    auto newerLoad = std::async(
        std::launch::async, [&] { return loadTable(newerFile, options.newer, true, newerCut); });
    c.older = loadTable(olderFile, options.older, options.quiet, olderCut);
    c.newer = newerLoad.get();
    const qb::Table& older = c.older;
    const qb::Table& newer = c.newer;
    refuseNegativeCount(older.header, options.older);
    refuseNegativeCount(newer.header, options.newer);
    int& code = c.code;
    for (const auto& [cut, path, table] : {std::tuple{olderCut, &options.older, &older},
                                           std::tuple{newerCut, &options.newer, &newer}}) {
        if (cut) {
            message(*path, "Read beyond end of file; comparing its " +
                               std::to_string(table->records.size()) + " complete records");
            code = 2;
        }
    }

    // Pairs of the same size are compared by the hash of their bytes; a pair whose data does not
    // lie inside its archive is not compared at all.
    qb::ArchiveDiff& diff = c.diff;
    diff = qb::diffArchives(olderFile, older, newerFile, newer);
    for (const qb::EntryMatch& m : diff.notCompared) {
        const qb::EntryRecord& was = older.records[std::size_t(m.older - 1)];
        const qb::EntryRecord& now = newer.records[std::size_t(m.newer - 1)];
        if (!qb::spanInside(was, older.fileLength))
            sayOutside(options.older, m.older, was, "not compared");
        if (!qb::spanInside(now, newer.fileLength))
            sayOutside(options.newer, m.newer, now, "not compared");
        code = 2;
    }

    for (const qb::EntryChange& change : diff.changes) {
        const char* kind = change.kind == qb::EntryChange::Kind::Added     ? "added"
                           : change.kind == qb::EntryChange::Kind::Removed ? "removed"
                                                                           : "changed";
        c.changes.push_back({kind, change.older, change.newer, change.olderHash.value_or(0),
                             change.newerHash.value_or(0)});
    }
    // A script told that an entry changed can check either version by its hash; pairs of two
    // sizes the comparison never read.
    if (options.format == Format::Json) {
        std::vector<qb::EntrySpan> olderSpans, newerSpans;
        std::vector<Change*> changed;
        for (std::size_t i = 0; i < c.changes.size(); ++i) {
            Change& change = c.changes[i];
            if (!change.older || !change.newer || diff.changes[i].olderHash)
                continue;
            olderSpans.push_back(
                *qb::spanInside(older.records[std::size_t(change.older - 1)], older.fileLength));
            newerSpans.push_back(
                *qb::spanInside(newer.records[std::size_t(change.newer - 1)], newer.fileLength));
            changed.push_back(&change);
        }
        const auto olderHashes = qb::hashEntries(olderFile, olderSpans);
        const auto newerHashes = qb::hashEntries(newerFile, newerSpans);
        for (std::size_t i = 0; i < changed.size(); ++i) {
            changed[i]->olderHash = olderHashes[i];
            changed[i]->newerHash = newerHashes[i];
        }
    }
}

int report(const DiffOptions& options, const Comparison& c) {
    Out out(options.older);
    if (options.format == Format::Json)
        out << "[";
    bool first = true;
    for (const Change& change : c.changes) {
        printChange(out, options.format, change, c.older, c.newer, first);
        first = false;
    }
    if (options.format == Format::Json)
        out << (first ? "]\n" : "\n]\n");
    out.flush();
    return std::max(c.code, c.changes.empty() ? 0 : 1);
}

// The new version of each added or changed entry, into the folder --extract-changed names.
int extractChanged(const DiffOptions& options, Comparison& c) {
    std::vector<std::int64_t> toExtract;
    for (const Change& change : c.changes)
        if (change.newer)
            toExtract.push_back(change.newer);
    std::sort(toExtract.begin(), toExtract.end());
    return saveChosen(c.newerFile, options.newer, c.newer, toExtract, options.extractChanged,
                      options.overwrite, options.quiet, false, {&c.olderFile, &c.newerFile});
}

// The patch file, made before the diff runs: an existing one is refused, as extract refuses a
// file; with --overwrite, one that is either archive by any name (a link, another path) is
// refused all the same. An archive that cannot be opened is the diff's to report.
std::unique_ptr<qb::SavedFile> startPatch(const DiffOptions& options) {
    if (options.overwrite) {
        for (const std::string& archive : {options.older, options.newer}) {
            qb::CheckedFile file;
            file.bind(archive);
            try {
                file.openForReading();
            } catch (const qb::Failure&) {
                continue;
            }
            if (qb::fileHost().isSameFile(file.handle(), options.patch))
                throw qb::Failure(sameAsArchive(archive), options.patch);
        }
    }
    return std::make_unique<qb::SavedFile>(
        options.patch, options.overwrite ? qb::Overwrite::Allowed : qb::Overwrite::Refused);
}

// The steps that replay the diff, with their files in PATCH.files.
void recordPatch(const DiffOptions& options, Comparison& c, qb::SavedFile& file) {
    const std::string folder = filesFolderOf(options.patch);
    std::error_code error;
    std::filesystem::create_directory(std::filesystem::u8path(folder), error);
    if (error)
        throw qb::Failure(error.message(), folder);
    const std::vector<qb::PatchStep> steps =
        qb::recordPatch(c.olderFile, c.older, c.newerFile, c.newer, c.diff, folder);
    const std::string json = qb::patchJson(steps);
    file.write(json.data(), json.size());
    file.commit();
    if (!options.quiet)
        message(options.patch,
                std::to_string(steps.size()) + " steps recorded, their files in " + folder);
}

int runDiff(const DiffOptions& named) {
    DiffOptions options = named;
    options.older = inputFile(named.older, kKeptArchive);
    options.newer = inputFile(named.newer, kKeptArchive);
    std::unique_ptr<qb::SavedFile> patch;
    if (!options.patch.empty())
        patch = startPatch(options);
    if (!options.extractChanged.empty())
        requireFolder(options.extractChanged);
    Comparison c;
    compare(options, c);
    int code = report(options, c);
    if (!options.extractChanged.empty())
        code = std::max(code, extractChanged(options, c));
    if (patch)
        recordPatch(options, c, *patch);
    return code;
}

} // namespace

void setUpDiff(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<DiffOptions>();
    CLI::App* command = app.add_subcommand(
        "diff", "Entries added, removed and changed between two archives; exit 1 when any");
    command->add_option("old", o->older, "The older archive")->required();
    command->add_option("new", o->newer, "The newer archive")->required();
    addFormat(*command, o->format, Formats::Report);
    command->add_option("--extract-changed", o->extractChanged,
                        "Write the new version of each added or changed entry into this folder");
    command->add_flag("--overwrite", o->overwrite,
                      "With --extract-changed or --patch: replace files that already exist");
    addQuiet(*command, o->quiet);
    command->add_option(
        "--patch", o->patch,
        "Record the change as a patch for apply; its files go to PATCH.files; an existing "
        "PATCH is replaced only with --overwrite");
    runs(*command, chosen, [o] { return runDiff(*o); });
}

} // namespace qbcli
