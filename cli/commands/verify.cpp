// verify: what the format leaves unchecked; exit 1 on findings.

#include "archive/checks.h"
#include "archive/edit.h"
#include "cli/command.h"
#include "cli/output.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qbcli {

namespace {

struct VerifyOptions {
    std::string archive;
    Format format = Format::Text;
    bool quiet = false;
};

int runVerify(const VerifyOptions& options) {
    const std::string path = inputFile(options.archive, kKeptArchive);
    qb::CheckedFile archive;
    openForReading(archive, path);
    // Checked as it is read, the table never held whole.
    const qb::ArchiveCheck checked = [&] {
        Progress progress("reading " + path, options.quiet);
        return qb::checkArchive(
            archive, [&](std::int64_t done, std::int64_t total) { progress.step(done, total); });
    }();
    const std::vector<qb::Finding>& findings = checked.findings;

    // The table may read clean while an entry's bytes are torn by a change cut off.
    bool cutOff = false;
    try {
        cutOff = qb::changeCutOff(path);
    } catch (const qb::Failure&) {
        // An undo file that cannot be read is restore's to judge.
    }
    // Said first: the findings that follow are of a table whose entries may be torn.
    if (cutOff)
        message(path, "A change to " + path + " was cut off; run restore first.");
    Out out(path);
    if (options.format == Format::Json)
        out << "{\"entries\":" << checked.records << ",\"cutOff\":" << (cutOff ? "true" : "false")
            << ",\"findings\":[";
    bool first = true;
    for (const qb::Finding& finding : findings) {
        const qb::EntryRecord* record = finding.index > 0 ? &finding.record : nullptr;
        if (options.format == Format::Text) {
            if (record)
                out << "#" << finding.index << " " << quoted(*record) << ": ";
            else
                out << "archive: ";
            out << finding.text << "\n";
        } else {
            out << (first ? "\n" : ",\n") << "{\"index\":" << finding.index;
            if (record)
                out << ",\"name\":" << jsonString(listedName(*record));
            out << ",\"check\":\"" << qb::findingKey(finding.kind) << "\"";
            if (finding.other)
                out << ",\"other\":" << finding.other;
            out << ",\"text\":" << jsonString(finding.text) << "}";
        }
        first = false;
    }
    if (options.format == Format::Json) {
        out << (first ? "]}\n" : "\n]}\n");
    } else {
        out << std::int64_t(findings.size()) << (findings.size() == 1 ? " finding" : " findings")
            << " in " << checked.records << (checked.records == 1 ? " entry\n" : " entries\n");
    }
    out.flush();
    return findings.empty() && !cutOff ? 0 : 1;
}

} // namespace

void setUpVerify(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<VerifyOptions>();
    CLI::App* command =
        app.add_subcommand("verify", "Check what the format leaves unchecked; exit 1 on findings");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    addFormat(*command, o->format, Formats::Report);
    addQuiet(*command, o->quiet);
    runs(*command, chosen, [o] { return runVerify(*o); });
}

} // namespace qbcli
