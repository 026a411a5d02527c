// apply: a patch from diff --patch replayed, every entry it expects checked first.

#include "archive/patch.h"
#include "cli/commands/editing.h"
#include "cli/commands/patch_files.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

struct ApplyOptions {
    std::string archive;
    std::string patch;
    std::string files;
    EditFlags flags;
};

std::vector<qb::PatchStep> readPatch(const std::string& path) {
    return about(path, [&] {
        qb::CheckedFile file;
        file.bind(path);
        file.openForReading();
        std::string text(std::size_t(file.size()), '\0');
        file.read(text.data(), text.size());
        return qb::parsePatchJson(text);
    });
}

int runApply(const ApplyOptions& o) {
    const qb::EditReport report = edit(o.flags, "applying", o.archive, [&](qb::EditOptions edit) {
        const std::vector<qb::PatchStep> steps = readPatch(o.patch);
        return qb::applyPatch(o.archive, steps, o.files.empty() ? filesFolderOf(o.patch) : o.files,
                              edit);
    });
    return say(report, o.archive, o.flags);
}

} // namespace

void setUpApply(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<ApplyOptions>();
    CLI::App* command = app.add_subcommand(
        "apply", "Replay a patch from diff --patch, checking every entry it expects first");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("patch", o->patch, "The patch (JSON)")->required();
    command->add_option("--files", o->files,
                        "The folder of the patch's files (default: PATCH.files)");
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runApply(*o); });
}

} // namespace qbcli
