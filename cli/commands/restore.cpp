// restore: the last change taken back, from ARCHIVE.bak or ARCHIVE.undo.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

// Runs restoreArchive inside edit and reports what it did; the command takes no entry, only the
// archive.
struct RestoreOptions {
    std::string archive;
    EditFlags flags;
};

int runRestore(const RestoreOptions& o) {
    const qb::EditReport report = edit(o.flags, "restoring", o.archive, [&](qb::EditOptions edit) {
        return qb::restoreArchive(o.archive, edit);
    });
    return say(report, o.archive, o.flags);
}

} // namespace

void setUpRestore(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<RestoreOptions>();
    CLI::App* command =
        app.add_subcommand("restore", "Take the last change back, from ARCHIVE.bak or .undo");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    // The false leaves out --no-backup, so noBackup keeps its default here, while --dry-run,
    // --quiet and --format are still offered.
    addWriting(*command, o->flags, false);
    runs(*command, chosen, [o] { return runRestore(*o); });
}

} // namespace qbcli
