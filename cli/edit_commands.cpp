#include "cli/edit_commands.h"

#include "archive/cdf_format.h"
#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/patch.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/select.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace qbcli {

namespace {

struct EditArgs {
    std::string archive;
    std::string entry;
    std::string file;
    std::string name;
    std::string folder;
    std::string order;
    bool grow = false;
    bool dryRun = false;
    bool noBackup = false;
    bool overwrite = false;
    bool quiet = false;
    std::optional<qb::ArchiveSeen> chosenIn;

    qb::EditOptions options() const {
        qb::EditOptions o;
        o.dryRun = dryRun;
        o.backup = !noBackup;
        o.chosenIn = chosenIn;
        return o;
    }
};

void addWriting(CLI::App& command, EditArgs& args, bool backup = true) {
    command.add_flag("-n,--dry-run", args.dryRun, "Say what would change; write nothing");
    if (backup)
        command.add_flag("--no-backup", args.noBackup,
                         "Keep no ARCHIVE.bak or ARCHIVE.undo; restore cannot take it back");
    // As every command takes it; these show no progress line to silence.
    if (!command.get_option_no_throw("--quiet"))
        command.add_flag("-q,--quiet", args.quiet, "No progress line on standard error");
}

// The one entry ENTRY names (by name as listed, or #N), as an index from 0. Chosen by name,
// it is the entry of the table read here, which the change then holds it to (chosenIn).
std::int32_t oneEntry(const std::string& path, const std::string& entry,
                      std::optional<qb::ArchiveSeen>& chosenIn) {
    const std::int64_t byIndex = indexOf(entry);
    if (byIndex > 0) {
        if (byIndex > 2147483647)
            throw Stop{path, "No entry \"" + entry + "\""};
        return std::int32_t(byIndex - 1);
    }
    qb::CheckedFile archive;
    archive.bind(path);
    archive.openForReading();
    const qb::ArchiveTable table = qb::readWholeTable(archive);
    Choice choice;
    choice.entries = {entry};
    std::vector<std::string> unmatched;
    const std::vector<std::int64_t> chosen = choose(choice, table.records, unmatched);
    if (chosen.empty())
        throw Stop{path, "No entry \"" + entry + "\""};
    if (chosen.size() > 1)
        throw Stop{path, "\"" + entry + "\" names " + std::to_string(chosen.size()) +
                             " entries; choose one by #N"};
    chosenIn = qb::seeTable(archive, table);
    return std::int32_t(chosen.front() - 1);
}

// The exit code of a change that is done though its result line could not be written, so
// that a script does not run it again.
constexpr int kResultLost = 3;

int say(const qb::EditReport& report, const std::string& subject, const qb::EditOptions& options) {
    try {
        Out out(subject);
        // The lines name entries, whose names may hold control characters.
        for (const std::string& line : report)
            out << printableName(line) << "\n";
        out.flush();
    } catch (const Stop& lost) {
        if (options.dryRun)
            throw;
        message(subject, "The change is done, but its result line was lost: " + lost.text);
        return kResultLost;
    }
    return 0;
}

// A failure of an editing command, said about the archive; a lock another holder has names
// the archive itself.
[[noreturn]] void stopWith(const qb::Failure& failure, const std::string& subject) {
    if (dynamic_cast<const qb::ArchiveInUse*>(&failure))
        throw Stop{"", failure.what()};
    throw Stop{subject, failure.what()};
}

// Runs an editing command; its failures end it with the archive's name and code 2. then runs
// after its report.
void runAs(CLI::App* command, std::function<int()>& chosen, const EditArgs& args,
           std::function<qb::EditReport()> work, std::function<void()> then = {}) {
    command->callback([&chosen, &args, work, then] {
        chosen = [&args, work, then] {
            qb::EditReport report;
            try {
                report = work();
            } catch (const qb::Failure& failure) {
                stopWith(failure, args.archive);
            }
            const int code = say(report, args.archive, args.options());
            if (then)
                then();
            return code;
        };
    });
}

// A name given to entry index (from 1; 0: the entry added last) that verify would report, said
// at once in verify's words. A dry run wrote nothing, so its table gets the name here.
void warnAboutName(const std::string& path, std::int64_t index, const std::string& name,
                   bool dryRun) {
    std::vector<qb::Finding> findings;
    qb::ArchiveTable table;
    try {
        qb::CheckedFile archive;
        archive.bind(path);
        archive.openForReading();
        table = qb::readWholeTable(archive);
        if (dryRun) {
            qb::EntryRecord record;
            record.name = qb::encodeEntryName(name);
            if (index == 0)
                table.records.push_back(record);
            else if (index <= std::int64_t(table.records.size()))
                table.records[std::size_t(index - 1)].name = record.name;
        }
        if (index == 0)
            index = std::int64_t(table.records.size());
        findings = qb::nameFindings(table.records, index);
    } catch (const qb::Failure&) {
        return; // the change itself stands; the warning is only a courtesy
    }
    for (const qb::Finding& finding : findings)
        message(path, "#" + std::to_string(finding.index) + " \"" +
                          printableName(listedName(table.records[std::size_t(finding.index - 1)])) +
                          "\": " + finding.text);
}

std::string filesFolderOf(const std::string& patch) {
    const std::string stem = patch.size() > 5 && patch.compare(patch.size() - 5, 5, ".json") == 0
                                 ? patch.substr(0, patch.size() - 5)
                                 : patch;
    return stem + ".files";
}

// A file the command reads besides the archive: one that cannot be read is its own failure,
// not the archive's.
void requireReadable(const std::string& path) {
    try {
        qb::CheckedFile file;
        file.bind(path);
        file.openForReading();
    } catch (const qb::Failure& failure) {
        throw Stop{path, failure.what()};
    }
}

std::vector<qb::PatchStep> readPatch(const std::string& path) {
    try {
        qb::CheckedFile file;
        file.bind(path);
        file.openForReading();
        std::string text(std::size_t(file.size()), '\0');
        file.read(text.data(), text.size());
        return qb::parsePatchJson(text);
    } catch (const qb::Failure& failure) {
        throw Stop{path, failure.what()};
    }
}

} // namespace

void addEditCommands(CLI::App& app, std::function<int()>& chosen) {
    // The commands' arguments live as long as the program's run.
    static EditArgs a;

    CLI::App* add = app.add_subcommand("add", "Add a file as a new entry at the table's end");
    add->add_option("archive", a.archive, "The CDF archive")->required();
    add->add_option("file", a.file, "The file to add")->required();
    add->add_option("--name", a.name,
                    "The entry's name (default: the file's name), 1 to 12 bytes in Windows-1252");
    addWriting(*add, a);
    runAs(
        add, chosen, a,
        [] {
            requireReadable(a.file);
            return qb::addEntry(a.archive, a.file, a.name, a.options());
        },
        [] {
            const std::string name =
                a.name.empty() ? std::filesystem::u8path(a.file).filename().u8string() : a.name;
            warnAboutName(a.archive, 0, name, a.dryRun);
        });

    CLI::App* remove = app.add_subcommand("remove", "Remove one entry and its data");
    remove->add_option("archive", a.archive, "The CDF archive")->required();
    remove->add_option("entry", a.entry, "The entry, by name or #N; exactly one")->required();
    addWriting(*remove, a);
    runAs(remove, chosen, a, [] {
        const std::int32_t index = oneEntry(a.archive, a.entry, a.chosenIn);
        return qb::removeEntry(a.archive, index, a.options());
    });

    CLI::App* rename = app.add_subcommand("rename", "Give one entry a new name");
    rename->add_option("archive", a.archive, "The CDF archive")->required();
    rename->add_option("entry", a.entry, "The entry, by name or #N; exactly one")->required();
    rename->add_option("newname", a.name, "1 to 12 bytes in Windows-1252")->required();
    addWriting(*rename, a);
    static std::int32_t renamed = 0;
    runAs(
        rename, chosen, a,
        [] {
            renamed = oneEntry(a.archive, a.entry, a.chosenIn);
            return qb::renameEntry(a.archive, renamed, a.name, a.options());
        },
        [] { warnAboutName(a.archive, std::int64_t{renamed} + 1, a.name, a.dryRun); });

    CLI::App* compact = app.add_subcommand(
        "compact", "Lay the data out contiguously in table order, dropping unused bytes");
    compact->add_option("archive", a.archive, "The CDF archive")->required();
    addWriting(*compact, a);
    runAs(compact, chosen, a, [] { return qb::compactArchive(a.archive, a.options()); });

    CLI::App* pack = app.add_subcommand("pack", "A new archive from a folder's files");
    pack->add_option("folder", a.folder, "The folder")->required();
    pack->add_option("-o,--output", a.archive, "The new archive (must not exist)")->required();
    pack->add_option("--order", a.order,
                     "A file naming the folder's files to pack, one bare name a line, in order");
    addWriting(*pack, a, false);
    // What pack passes over is named, and then the run counts as done with findings.
    pack->callback([&chosen] {
        chosen = [] {
            if (!a.order.empty())
                requireReadable(a.order);
            std::vector<std::string> skipped;
            qb::EditReport report;
            try {
                report = qb::packFolder(a.folder, a.archive, a.order, a.options(), skipped);
            } catch (const qb::Failure& failure) {
                stopWith(failure, a.archive);
            }
            for (const std::string& line : skipped)
                message(a.folder, line);
            const int said = say(report, a.archive, a.options());
            return said != 0 ? said : skipped.empty() ? 0 : 1;
        };
    });

    CLI::App* restore =
        app.add_subcommand("restore", "Take the last change back, from ARCHIVE.bak or .undo");
    restore->add_option("archive", a.archive, "The CDF archive")->required();
    addWriting(*restore, a, false);
    runAs(restore, chosen, a, [] { return qb::restoreArchive(a.archive, a.options()); });

    CLI::App* apply = app.add_subcommand(
        "apply", "Replay a patch from diff --patch, checking every entry it expects first");
    apply->add_option("archive", a.archive, "The CDF archive")->required();
    apply->add_option("patch", a.file, "The patch (JSON)")->required();
    apply->add_option("--files", a.folder,
                      "The folder of the patch's files (default: PATCH.files)");
    addWriting(*apply, a);
    runAs(apply, chosen, a, [] {
        const std::vector<qb::PatchStep> steps = readPatch(a.file);
        return qb::applyPatch(a.archive, steps, a.folder.empty() ? filesFolderOf(a.file) : a.folder,
                              a.options());
    });

    // replace: the window's rules, plus --grow, a dry run and the undo file.
    CLI::App* replace = app.get_subcommand("replace");
    replace->add_flag("--grow", a.grow,
                      "A larger file goes to the archive's end and the entry's record follows it");
    addWriting(*replace, a);
    replace->callback([&chosen, replace] {
        a.archive = replace->get_option("archive")->as<std::string>();
        a.entry = replace->get_option("entry")->as<std::string>();
        a.file = replace->get_option("file")->as<std::string>();
        chosen = [] {
            requireReadable(a.file);
            qb::EditReport report;
            try {
                const std::int32_t index = oneEntry(a.archive, a.entry, a.chosenIn);
                report = qb::replaceOrGrow(a.archive, index, a.file, a.grow, a.options());
            } catch (const qb::Failure& failure) {
                stopWith(failure, a.archive);
            }
            return say(report, a.archive, a.options());
        };
    });

    // diff --patch: the diff as before, then the steps that replay it, with their files.
    CLI::App* diff = app.get_subcommand("diff");
    static std::string patch;
    static std::string patchFiles;
    diff->add_option(
        "--patch", patch,
        "Record the change as a patch for apply; its files go to PATCH.files; an existing "
        "PATCH is replaced only with --overwrite");
    // Runs after the diff command has been chosen, and wraps it.
    app.callback([&chosen, diff] {
        if (!diff->parsed() || patch.empty())
            return;
        const std::string older = diff->get_option("old")->as<std::string>();
        const std::string newer = diff->get_option("new")->as<std::string>();
        const bool overwrite = diff->get_option("--overwrite")->as<bool>();
        chosen = [compare = chosen, older, newer, overwrite] {
            // An existing patch is refused before the diff runs, as extract refuses a file; with
            // --overwrite, one that is either archive by any name (a link, another path) is
            // refused all the same. An archive that cannot be opened is the diff's to report.
            if (overwrite) {
                for (const std::string& archive : {older, newer}) {
                    qb::CheckedFile file;
                    file.bind(archive);
                    try {
                        file.openForReading();
                    } catch (const qb::Failure&) {
                        continue;
                    }
                    if (qb::fileHost().isSameFile(file.handle(), patch))
                        throw Stop{patch, sameAsArchive(archive)};
                }
            }
            std::unique_ptr<qb::SavedFile> file;
            try {
                file = std::make_unique<qb::SavedFile>(patch, overwrite ? qb::Overwrite::Allowed
                                                                        : qb::Overwrite::Refused);
            } catch (const qb::IoError& failure) {
                throw Stop{patch, failure.code() == qb::io::FileExists
                                      ? "File exists; not replaced without --overwrite"
                                      : failure.what()};
            }
            const int code = compare();
            const std::string folder = filesFolderOf(patch);
            try {
                std::error_code error;
                std::filesystem::create_directory(std::filesystem::u8path(folder), error);
                if (error)
                    throw Stop{folder, error.message()};
                const std::vector<qb::PatchStep> steps = qb::recordPatch(older, newer, folder);
                const std::string json = qb::patchJson(steps);
                file->write(json.data(), json.size());
                file->commit();
                message(patch,
                        std::to_string(steps.size()) + " steps recorded, their files in " + folder);
            } catch (const qb::Failure& failure) {
                throw Stop{patch, failure.what()};
            }
            return code;
        };
    });

    CLI::App* unpack = app.add_subcommand("unpack", "Extract every entry (extract --all)");
    static ExtractOptions extract;
    unpack->add_option("archive", extract.archive, "The CDF archive")->required();
    unpack->add_option("-o,--output", extract.folder, "The folder to write into (it must exist)")
        ->default_str(".");
    unpack->add_flag("--overwrite", extract.overwrite, "Replace files that already exist");
    unpack->add_flag("-q,--quiet", extract.quiet, "No progress line on standard error");
    unpack->callback([&chosen] {
        extract.choice.all = true;
        chosen = [] { return extractCommand(extract); };
    });
}

} // namespace qbcli
