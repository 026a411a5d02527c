// rename: one entry gets a new name.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

// Renames one entry inside edit, writes the report, then warns about a new name that verify would
// report.
struct RenameOptions {
    std::string archive;
    std::string entry;
    std::string name;
    EditFlags flags;
};

int runRename(const RenameOptions& o) {
    // Declared outside the lambda because the warning needs the index once the change is over.
    std::int32_t renamed = 0;
    const qb::EditReport report = edit(o.flags, "renaming", o.archive, [&](qb::EditOptions edit) {
        renamed = oneEntry(o.archive, o.entry, edit.chosenIn);
        return qb::renameEntry(o.archive, renamed, o.name, edit);
    });
    const int code = say(report, o.archive, o.flags);
    // The index from oneEntry counts from 0 and the warning's from 1, so a value of 4 is said as
    // #5. The warning does not alter the exit code.
    warnAboutName(o.archive, std::int64_t{renamed} + 1, o.name, o.flags.dryRun);
    return code;
}

} // namespace

void setUpRename(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<RenameOptions>();
    CLI::App* command = app.add_subcommand("rename", "Give one entry a new name");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("entry", o->entry, "The entry, by name or #N; exactly one")->required();
    command->add_option("newname", o->name, "1 to 12 bytes in Windows-1252")->required();
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runRename(*o); });
}

} // namespace qbcli
