// remove: one entry and its data.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

// Removes one entry: runRemove finds its index and removes it inside one edit call, then say
// writes the report and gives the exit code.
struct RemoveOptions {
    std::string archive;
    std::string entry;
    EditFlags flags;
};

int runRemove(const RemoveOptions& o) {
    const qb::EditReport report = edit(o.flags, "removing", o.archive, [&](qb::EditOptions edit) {
        // This comes before removeEntry because oneEntry is handed edit.chosenIn, and the same
        // options then go on to the change.
        const std::int32_t index = oneEntry(o.archive, o.entry, edit.chosenIn);
        return qb::removeEntry(o.archive, index, edit);
    });
    return say(report, o.archive, o.flags);
}

} // namespace

void setUpRemove(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<RemoveOptions>();
    CLI::App* command = app.add_subcommand("remove", "Remove one entry and its data");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("entry", o->entry, "The entry, by name or #N; exactly one")->required();
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runRemove(*o); });
}

} // namespace qbcli
