// add: a file as a new entry at the table's end.

#include "cli/commands/editing.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>

namespace qbcli {

namespace {

struct AddOptions {
    std::string archive;
    std::string file;
    std::string name;
    EditFlags flags;
};

// The source is resolved and checked before the change starts; the result is reported next, and
// the name warning comes last without altering the exit code.
int runAdd(const AddOptions& o) {
    if (o.file == "-" && o.name.empty())
        throw qb::Failure("Standard input has no name to give the entry; give one with --name",
                          "add");
    const std::string file = inputFile(o.file, qb::kLargestArchive);
    requireReadable(file);
    // The name goes on as typed, even when empty; the default worked out below serves the warning
    // alone.
    const qb::EditReport report = edit(o.flags, "adding", o.archive, [&](qb::EditOptions edit) {
        return qb::addEntry(o.archive, file, o.name, edit);
    });
    const int code = say(report, o.archive, o.flags);
    // Without --name the last path component counts, so art/logo.bmp gives logo.bmp. It is taken
    // from the path as typed, and "-" cannot get here without a name.
    const std::string name =
        o.name.empty() ? std::filesystem::u8path(o.file).filename().u8string() : o.name;
    // Index 0 marks an added entry, whose place is worked out from the table's length.
    warnAboutName(o.archive, 0, name, o.flags.dryRun);
    return code;
}

} // namespace

void setUpAdd(CLI::App& app, Chosen& chosen) {
    // The parser keeps references to these fields and fills them after this function returns, so
    // the captured pointer must keep them alive.
    auto o = std::make_shared<AddOptions>();
    CLI::App* command = app.add_subcommand("add", "Add a file as a new entry at the table's end");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    command->add_option("file", o->file, "The file to add")->required();
    command->add_option(
        "--name", o->name,
        "The entry's name (default: the file's name), 1 to 12 bytes in Windows-1252");
    addWriting(*command, o->flags);
    runs(*command, chosen, [o] { return runAdd(*o); });
}

} // namespace qbcli
