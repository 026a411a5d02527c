// replace: a file's bytes over one entry's data, all or nothing; --grow moves a larger one to
// the archive's end.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

// Puts a file's bytes in place of one entry's data. The file is resolved and checked first, then
// edit finds the entry and makes the change, and say reports it.
struct ReplaceOptions {
    std::string archive;
    std::string entry;
    std::string file;
    bool grow = false;
    EditFlags flags;
};

int runReplace(const ReplaceOptions& o) {
    const std::string file = inputFile(o.file, qb::kLargestArchive);
    // Checked outside edit, which says its failures about the archive; a file that cannot be read
    // is a fault of the file.
    requireReadable(file);
    const qb::EditReport report = edit(o.flags, "replacing", o.archive, [&](qb::EditOptions edit) {
        const std::int32_t index = oneEntry(o.archive, o.entry, edit.chosenIn);
        // The grow flag is passed on as given; replaceOrGrow is what compares the file with the
        // entry.
        return qb::replaceOrGrow(o.archive, index, file, o.grow, edit);
    });
    return say(report, o.archive, o.flags);
}

} // namespace

void setUpReplace(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<ReplaceOptions>();
    CLI::App* command =
        app.add_subcommand("replace", "Write a file's bytes over one entry's data, all or nothing");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("entry", o->entry, "The entry, by name or #N; exactly one")->required();
    command->add_option("file", o->file, "The file whose bytes replace the entry's")->required();
    command->add_flag("--grow", o->grow,
                      "A larger file goes to the archive's end and the entry's record follows it");
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runReplace(*o); });
}

} // namespace qbcli
