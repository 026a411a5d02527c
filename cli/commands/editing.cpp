#include "cli/commands/editing.h"

#include "archive/checks.h"
#include "archive/program_host.h"

#include <CLI/CLI.hpp>

namespace qbcli {

void addWriting(CLI::App& command, EditFlags& flags, bool backup) {
    command.add_flag("-n,--dry-run", flags.dryRun, "Say what would change; write nothing");
    if (backup)
        command.add_flag("--no-backup", flags.noBackup,
                         "Keep no ARCHIVE.bak or ARCHIVE.undo; restore cannot take it back");
    addQuiet(command, flags.quiet);
    addFormat(command, flags.format, Formats::Report);
}

qb::EditReport edit(const EditFlags& flags, const std::string& what, const std::string& archive,
                    const std::function<qb::EditReport(qb::EditOptions)>& work) {
    if (archive == "-")
        throw Stop{"-", "Standard input can be read, not changed; give the archive's path"};
    Progress progress(what, flags.quiet);
    qb::EditOptions options;
    options.dryRun = flags.dryRun;
    options.backup = !flags.noBackup;
    options.progress = [&](std::int64_t done, std::int64_t total) { progress.step(done, total); };
    return about(archive, [&] { return work(options); });
}

// The exit code of a change that is done though its result line could not be written.
constexpr int kResultLost = 3;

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
        out.flush();
    } catch (const Stop& lost) {
        if (flags.dryRun)
            throw;
        message(archive, "The change is done, but its result line was lost: " + lost.text);
        return kResultLost;
    }
    return 0;
}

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

} // namespace qbcli
