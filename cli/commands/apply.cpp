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
    qb::CheckedFile file;
    file.bind(path);
    file.openForReading();
    std::string text(std::size_t(file.size()), '\0');
    file.read(text.data(), text.size());
    try {
        return qb::parsePatchJson(text);
    } catch (qb::Failure& failure) {
        // The parser sees only the text; which file held it is first known here.
        failure.about(path);
        throw;
    }
}

int runApply(const ApplyOptions& o) {
    std::vector<qb::PatchStep> steps;
    const qb::EditReport report = edit(o.flags, "applying", o.archive, [&](qb::EditOptions edit) {
        steps = readPatch(o.patch);
        return qb::applyPatch(o.archive, steps, o.files.empty() ? filesFolderOf(o.patch) : o.files,
                              edit);
    });
    const int code = say(report, o.archive, o.flags);
    // The entries added, in step order behind the others, get what add would say of them.
    std::vector<GivenName> added;
    try {
        for (const qb::PatchStep& step : steps)
            if (step.kind == qb::PatchStep::Kind::Add)
                added.push_back(
                    {0, step.nameBytes ? *step.nameBytes : qb::encodeEntryName(step.name)});
    } catch (const qb::Failure&) {
        return code; // the change took every name; the warning is only a courtesy
    }
    warnAboutNames(o.archive, added, o.flags.dryRun);
    return code;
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
