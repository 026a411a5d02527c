// extract: the chosen entries to files named after them, in a folder, or one to standard
// output; unpack: every entry.

#include "archive/checks.h"
#include "archive/entry_data.h"
#include "archive/table.h"
#include "cli/command.h"
#include "cli/commands/saving.h"
#include "cli/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace qbcli {

namespace {

// Both subcommands fill an ExtractOptions and end in runExtract, which opens the archive, reads
// its table and turns the choice into entry indexes counted from 1. Those go to extractToStdout
// for a single entry or to saveChosen for a folder. Unmatched names, skipped entries and a table
// cut short do not stop the run; they are reported and raise the exit code to 1, while a thrown
// Failure ends it.
void addVerbose(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose, "Name each file written, one a line");
}

// With toStdout set, folder, overwrite and verbose are not read; quiet still applies while the
// table is loaded.
struct ExtractOptions {
    std::string archive;
    Choice choice;
    std::string folder = ".";
    bool overwrite = false;
    bool toStdout = false;
    bool quiet = false;
    bool verbose = false;
};

// The index counts from 1 and must lie within the records, as the indexes from choose do; the
// caller makes sure there is just one.
int extractToStdout(qb::CheckedFile& archive, const std::string& path, const qb::Table& table,
                    std::int64_t index) {
    const qb::EntryRecord& record = table.records[std::size_t(index - 1)];
    const auto span = qb::spanInside(record, table.fileLength);
    if (!span) {
        sayOutside(path, index, record, "skipped");
        return 1;
    }
    Out out(path);
    std::vector<char> piece(std::size_t(1) << 20);
    archive.seek(span->offset);
    // Copying in pieces of at most 1 MiB keeps memory flat: an entry of 2.5 MiB takes two full
    // pieces and one of 0.5 MiB. An entry of size 0 skips the loop and writes nothing.
    for (std::int64_t left = span->size; left > 0;) {
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(piece.size())));
        try {
            archive.read(piece.data(), take);
        } catch (const qb::Failure& failure) {
            // The entry is skipped, as one that lies outside is: exit code 1, not 2.
            sayFailure(failure);
            return 1;
        }
        // Kept outside the try, so that a failure to write is not reported as an unreadable entry
        // with code 1.
        out.bytes(piece.data(), take);
        left -= std::int64_t(take);
    }
    out.flush();
    return 0;
}

int runExtract(const ExtractOptions& options) {
    if (!options.choice.any())
        // Not every entry unasked: an archive of many writes many files into the folder.
        throw qb::Failure("Nothing chosen: --all extracts every entry; or name entries, "
                          "by name or #N, or choose them with --match",
                          "extract");
    requireUsable(options.choice.globs);
    const std::string path = inputFile(options.archive, kKeptArchive);
    qb::CheckedFile archive;
    openForReading(archive, path);
    bool cut = false;
    const qb::Table table = loadTable(archive, path, options.quiet, cut);
    refuseNegativeCount(table.header, path);
    int code = 0;
    // The complete records can still be extracted, so the run goes on and only its exit code
    // tells.
    if (cut) {
        message(path, "Read beyond end of file; the table holds " +
                          std::to_string(table.records.size()) + " complete records");
        code = 1;
    }

    std::vector<std::string> unmatched, unmatchedGlobs;
    const std::vector<std::int64_t> chosen =
        choose(options.choice, table.records, unmatched, &unmatchedGlobs);
    for (const std::string& entry : unmatched) {
        // A pattern given as a name most likely meant --match.
        const bool pattern = entry.find_first_of("*?[") != std::string::npos;
        message(path, "No entry \"" + entry + "\"" +
                          (pattern ? " (a wildcard pattern goes after --match)" : ""));
        code = 1;
    }
    for (const std::string& glob : unmatchedGlobs) {
        message(path, "No entry matches " + glob);
        code = 1;
    }
    if (options.toStdout) {
        // None chosen fails here too, after the unmatched names have been reported.
        if (chosen.size() != 1)
            throw qb::Failure("--stdout takes exactly one entry; " + std::to_string(chosen.size()) +
                                  " are chosen",
                              "extract");
        // The higher code wins, so a finding made earlier is not lost: 1 for a cut table and 0
        // from the copy give 1.
        return std::max(code, extractToStdout(archive, path, table, chosen.front()));
    }
    requireFolder(options.folder);
    return std::max(code, saveChosen(archive, path, table, chosen, options.folder,
                                     options.overwrite, options.quiet, options.verbose));
}

} // namespace

// The lambda holds its own shared_ptr to the options, because the parser writes into them and the
// command reads them after this function has returned.
void setUpExtract(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* command = app.add_subcommand(
        "extract", "Write the chosen entries to files named after them, in a folder");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    addChoice(*command, o->choice);
    command->add_option("-o,--output", o->folder, "The folder to write into (it must exist)")
        ->default_str(".");
    command->add_flag("--overwrite", o->overwrite, "Replace files that already exist");
    command->add_flag("--stdout", o->toStdout,
                      "Write the one chosen entry's bytes to standard output");
    addVerbose(*command, o->verbose);
    addQuiet(*command, o->quiet);
    runs(*command, chosen, [o] { return runExtract(*o); });
}

void setUpUnpack(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<ExtractOptions>();
    // Stands in for the choice options, which unpack does not offer; without it runExtract would
    // refuse the run as nothing chosen.
    o->choice.all = true;
    CLI::App* command = app.add_subcommand("unpack", "Extract every entry (extract --all)");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("-o,--output", o->folder, "The folder to write into (it must exist)")
        ->default_str(".");
    command->add_flag("--overwrite", o->overwrite, "Replace files that already exist");
    addVerbose(*command, o->verbose);
    addQuiet(*command, o->quiet);
    runs(*command, chosen, [o] { return runExtract(*o); });
}

} // namespace qbcli
