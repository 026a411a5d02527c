// pack: a new archive from a folder's files.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

// Packs a folder through the shared edit and say. The order file, if one is given, is checked
// before any work starts, and the passed-over files are named before the report is written.
struct PackOptions {
    std::string folder;
    std::string archive;
    std::string order;
    EditFlags flags;
};

// What pack passes over is named, and then the run counts as done with findings.
int runPack(const PackOptions& o) {
    if (!o.order.empty())
        requireReadable(o.order);
    std::vector<std::string> skipped;
    // The lambda fills skipped by reference, so the list is read only after edit has returned.
    const qb::EditReport report = edit(o.flags, "packing", o.archive, [&](qb::EditOptions edit) {
        return qb::packFolder(o.folder, o.archive, o.order, edit, skipped);
    });
    for (const std::string& line : skipped)
        message(o.folder, line);
    const int said = say(report, o.archive, o.flags);
    // A nonzero code from say comes first, as it tells that the report was lost; otherwise any
    // skipped line gives 1.
    return said != 0 ? said : skipped.empty() ? 0 : 1;
}

} // namespace

void setUpPack(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<PackOptions>();
    CLI::App* command = app.add_subcommand("pack", "A new archive from a folder's files");
    command->add_option("folder", o->folder, "The folder")->required();
    command->add_option("-o,--output", o->archive, "The new archive (must not exist)")->required();
    command->add_option("--order", o->order,
                        "A file naming the folder's files to pack, one bare name a line, in order");
    addWriting(*command, o->flags, false);
    runs(*command, chosen, [o] { return runPack(*o); });
}

} // namespace qbcli
