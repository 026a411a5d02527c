/*
 * Carries a change to an archive from its command-line flags to its exit code. The flags filled in
 * by the parser become the options of the change, which a callback from the command performs, and
 * the report it returns is then printed as text or JSON. Name warnings come last, because they
 * read the archive again and expect added entries to stand at the table's end already, except in a
 * dry run, where the names are put into the table in memory.
 */
#include "cli/commands/editing.h"

#include "archive/checks.h"
#include "archive/program_host.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <set>
#include <tuple>

namespace qbcli {

void addWriting(CLI::App& command, EditFlags& flags, bool backup) {
    command.add_flag("-n,--dry-run", flags.dryRun, "Say what would change; write nothing");
    // A command that passes false does not offer --no-backup, and flags.noBackup keeps the value
    // it had.
    if (backup)
        command.add_flag("--no-backup", flags.noBackup,
                         "Keep no ARCHIVE.bak or ARCHIVE.undo; restore cannot take it back");
    addQuiet(command, flags.quiet);
    addFormat(command, flags.format, Formats::Report);
}

qb::EditReport edit(const EditFlags& flags, const std::string& what, const std::string& archive,
                    const std::function<qb::EditReport(qb::EditOptions)>& work) {
    if (archive == "-")
        throw qb::Failure("Standard input can be read, not changed; give the archive's path", "-");
    Progress progress(what, flags.quiet);
    qb::EditOptions options;
    options.dryRun = flags.dryRun;
    options.backup = !flags.noBackup;
    // This refers to the local progress object, so the work must not keep the callback beyond this
    // call.
    options.progress = [&](std::int64_t done, std::int64_t total) { progress.step(done, total); };
    try {
        return work(options);
    } catch (qb::Failure& failure) {
        // A failure of the change that names no file of its own is about the archive changed.
        failure.about(archive);
        throw;
    }
}

// The exit code of a change that is done though its result line could not be written.
constexpr int kResultLost = 3;

// A lost result line must not look like a failed change, or a script might run the change twice;
// hence the separate code.
int say(const qb::EditReport& report, const std::string& archive, const EditFlags& flags) {
    qb::keepRunningOnBrokenPipe();
    try {
        Out out(archive);
        if (flags.format == Format::Json) {
            out << "{\"archive\":" << jsonString(archive)
                << ",\"dryRun\":" << (flags.dryRun ? "true" : "false")
                << (flags.dryRun ? ",\"planned\":[" : ",\"done\":[");
            for (std::size_t i = 0; i < report.size(); ++i)
                out << (i ? "," : "") << jsonString(report[i]);
            out << "]}\n";
        } else {
            // The lines name entries, whose names may hold control characters.
            for (const std::string& line : report)
                out << printableName(line) << "\n";
        }
        // Flushing inside the try lets a write that fails only now still reach the handler below.
        out.flush();
    } catch (const qb::Failure& lost) {
        // A dry run changed nothing, so losing its output is an ordinary failure.
        if (flags.dryRun)
            throw;
        message(archive,
                std::string("The change is done, but its result line was lost: ") + lost.text());
        return kResultLost;
    }
    return 0;
}

void warnAboutNames(const std::string& path, const std::vector<GivenName>& names, bool dryRun) {
    std::vector<qb::Finding> findings;
    // Lives outside the try because the messages at the end look up names in it.
    qb::ArchiveTable table;
    try {
        qb::CheckedFile archive;
        archive.bind(path);
        archive.openForReading();
        table = qb::readWholeTable(archive);
        const auto added = std::int64_t(std::count_if(
            names.begin(), names.end(), [](const GivenName& given) { return given.index == 0; }));
        // The first added entry's 1-based index. With 10 records and two added, the real run reads
        // back 12, and 12 - 2 + 1 = 11; a dry run still reads 10, and 10 - 0 + 1 = 11.
        std::int64_t nextAdded = std::int64_t(table.records.size()) - (dryRun ? 0 : added) + 1;
        std::vector<std::int64_t> indexes;
        for (const GivenName& given : names) {
            const std::int64_t index = given.index == 0 ? nextAdded++ : given.index;
            // The file still holds the old names, so the planned ones are set in memory; an index
            // beyond the table is passed over.
            if (dryRun) {
                qb::EntryRecord record;
                record.name = given.name;
                if (given.index == 0)
                    table.records.push_back(record);
                else if (index <= std::int64_t(table.records.size()))
                    table.records[std::size_t(index - 1)].name = record.name;
            }
            indexes.push_back(index);
        }
        // Two names given may be the two of one finding: each is said once.
        std::set<std::tuple<std::int64_t, std::int64_t, qb::Finding::Kind>> said;
        // Starts only once all names are in place, so that two given names can also be checked
        // against each other.
        for (const std::int64_t index : indexes)
            for (const qb::Finding& finding : qb::nameFindings(table.records, index))
                if (said.insert({finding.index, finding.other, finding.kind}).second)
                    findings.push_back(finding);
    } catch (const qb::Failure&) {
        return; // the change itself stands; the warning is only a courtesy
    }
    for (const qb::Finding& finding : findings)
        message(path, "#" + std::to_string(finding.index) + " \"" +
                          printableName(listedName(table.records[std::size_t(finding.index - 1)])) +
                          "\": " + finding.text);
}

void warnAboutName(const std::string& path, std::int64_t index, const std::string& name,
                   bool dryRun) {
    // The table comparison works on names as entries store them, so the typed name is encoded
    // first.
    GivenName given{index, {}};
    try {
        given.name = qb::encodeEntryName(name);
    } catch (const qb::Failure&) {
        return; // the change refused it, or never used it
    }
    warnAboutNames(path, {given}, dryRun);
}

} // namespace qbcli
