// compact: the data laid out contiguously in table order, unused bytes dropped.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

struct CompactOptions {
    std::string archive;
    EditFlags flags;
};

// Compacting gives no entry a name, so no name warning follows as it does after add.
int runCompact(const CompactOptions& o) {
    const qb::EditReport report = edit(o.flags, "compacting", o.archive, [&](qb::EditOptions edit) {
        return qb::compactArchive(o.archive, edit);
    });
    // The result is 0, or 3 when the data was compacted but the result line could not be written,
    // so a script can tell that from a failure.
    return say(report, o.archive, o.flags);
}

} // namespace

void setUpCompact(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<CompactOptions>();
    CLI::App* command = app.add_subcommand(
        "compact", "Lay the data out contiguously in table order, dropping unused bytes");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runCompact(*o); });
}

} // namespace qbcli
