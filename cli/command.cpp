/*
 * Holds the steps the commands share: registering options with CLI11, opening an archive and
 * loading its table, checking folders and patterns, and wording messages. Parsing fills the
 * options and records the work to run; the steps themselves report trouble by throwing
 * qb::Failure. Standard input is kept between calls: inputFile copies it once into a temporary
 * file, and shownName turns that file's path back into "-" for messages.
 */
#include "cli/command.h"

#include "archive/edit.h"
#include "cli/output.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

namespace qbcli {

// The callback stores work in chosen rather than calling it, so the command does not run in the
// middle of parsing. It holds chosen by reference, which must therefore outlive the parse.
void runs(CLI::App& command, Chosen& chosen, std::function<int()> work) {
    command.callback([&chosen, work = std::move(work)] { chosen = work; });
}

void addFormat(CLI::App& command, Format& format, Formats formats) {
    static const std::map<std::string, Format> all{
        {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
    static const std::map<std::string, Format> report{{"text", Format::Text},
                                                      {"json", Format::Json}};
    // "JSON" passes IsMember as "json" and is then mapped to Format::Json; "csv" given to a
    // command with the report set is not among the keys and is refused there.
    const auto& names = formats == Formats::All ? all : report;
    std::vector<std::string> keys;
    for (const auto& entry : names)
        keys.push_back(entry.first);
    // Only the names: a checked transformer would also take the formats' inner numbers and
    // list them in its message. The check added last runs first.
    command.add_option("--format", format, "Output format")
        ->transform(CLI::Transformer(names, CLI::ignore_case).description(""))
        ->transform(CLI::IsMember(keys, CLI::ignore_case))
        ->default_str("text");
}

void addQuiet(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "Only results and errors: no progress line or notes");
}

void addChoice(CLI::App& command, Choice& choice) {
    command.add_option("entry", choice.entries,
                       "Entries by name (every entry of that name) or by #N, the N-th in the "
                       "table from 1");
    command
        .add_option("-m,--match", choice.globs,
                    "Entries whose name matches the shell wildcard pattern (repeatable)")
        ->expected(1)
        ->allow_extra_args(false) // a value in [...] is a pattern, not a list
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("-a,--all", choice.all, "Every entry");
}

std::string failureText(const qb::Failure& failure) {
    const auto* io = dynamic_cast<const qb::IoError*>(&failure);
    if (io && io->code() == qb::io::FileExists)
        return "File exists; not replaced without --overwrite";
    return failure.text();
}

void sayFailure(const qb::Failure& failure) {
    const bool inUse = dynamic_cast<const qb::ArchiveInUse*>(&failure) != nullptr;
    message(inUse ? std::string() : failure.subject(), failureText(failure));
}

void openForReading(qb::CheckedFile& archive, const std::string& path) {
    archive.bind(path);
    archive.openForReading();
}

qb::Table loadTable(qb::CheckedFile& archive, const std::string& path, bool quiet, bool& cut) {
    Progress progress("reading " + path, quiet);
    const qb::Table table = qb::readTable(
        archive, [&](std::int64_t done, std::int64_t total) { progress.step(done, total); });
    // A header that claims no entries, or a negative number, is not called cut: with count -1 cut
    // stays false, and refuseNegativeCount is the step that turns it down.
    cut = table.cutShort() && table.header.count > 0;
    return table;
}

void refuseNegativeCount(const qb::ArchiveHeader& header, const std::string& path) {
    if (header.count < 0)
        throw qb::Failure("Negative entry count " + std::to_string(header.count), path);
}

void requireReadable(const std::string& path) {
    qb::CheckedFile file;
    openForReading(file, path);
}

void requireFolder(const std::string& folder) {
    // With an error_code, status does not throw; when it fails, the status it returns counts as
    // absent or as no directory, so one of the two refusals below still follows.
    std::error_code error;
    // u8path: a plain string would be read in the ANSI code page on Windows.
    const auto status = std::filesystem::status(std::filesystem::u8path(folder), error);
    if (!std::filesystem::exists(status))
        throw qb::Failure("Output folder not found", folder);
    if (!std::filesystem::is_directory(status))
        throw qb::Failure("Not a folder", folder);
}

void requireUsable(const std::vector<std::string>& globs) {
    for (const std::string& glob : globs) {
        const std::string problem = globProblem(glob);
        if (!problem.empty())
            throw qb::Failure(problem, "--match");
    }
}

namespace {

// Standard input kept in a file of its own, removed when the program ends.
class KeptInput {
public:
    ~KeptInput() {
        // Not through the file host, which may be gone by the time the program's statics go.
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove(std::filesystem::u8path(m_path), error);
    }
    // The first call reads standard input to its end; later calls return the same path and ignore
    // limit, because the input can be read only once.
    const std::string& path(std::int64_t limit) {
        if (!m_path.empty())
            return m_path;
        std::random_device random;
        // Named before it is written, so that a failure writing it is said about "-".
        m_path = (std::filesystem::temp_directory_path() /
                  ("quellbrand-cli-stdin-" + std::to_string(random()) + std::to_string(random())))
                     .u8string();
        qb::SavedFile file(m_path, qb::Overwrite::Refused);
        std::vector<char> piece(std::size_t(1) << 20);
        std::int64_t kept = 0;
        for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), stdin)) > 0;) {
            // Counted before writing, so the piece that passes limit is never written. With a
            // limit of 268435456 bytes, 256 full pieces of 1048576 are accepted and one byte more
            // is refused.
            kept += std::int64_t(n);
            if (kept > limit)
                throw qb::Failure("Standard input holds more than " + qb::byteCount(limit) +
                                      ", more than is kept to be read; give the file's path",
                                  "-");
            file.write(piece.data(), n);
        }
        // fread returns 0 both at the end and on an error, so only ferror tells a complete copy
        // from a broken one; it has to be asked before commit.
        if (std::ferror(stdin))
            throw qb::Failure("Standard input cannot be read", "-");
        file.commit();
        return m_path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

KeptInput keptInput;

} // namespace

std::string inputFile(const std::string& named, std::int64_t limit) {
    return named == "-" ? keptInput.path(limit) : named;
}

std::string shownName(const std::string& path) {
    // Before standard input is kept its path is empty, so without the first test an empty path
    // would be shown as "-".
    return !path.empty() && path == keptInput.path() ? "-" : path;
}

std::int32_t oneEntry(const std::string& path, const std::string& entry,
                      std::optional<qb::ArchiveSeen>& chosenIn) {
    const std::int64_t byIndex = indexOf(entry);
    if (byIndex > 0) {
        // The bound keeps the cast below in range: #2147483647 becomes 2147483646, and a larger N
        // is refused. Whether the table reaches that far is not checked here, and chosenIn stays
        // as it was.
        if (byIndex > 2147483647)
            throw qb::Failure("No entry \"" + entry + "\"", path);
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
        throw qb::Failure("No entry \"" + entry + "\"", path);
    if (chosen.size() > 1)
        throw qb::Failure("\"" + entry + "\" names " + std::to_string(chosen.size()) +
                              " entries; choose one by #N",
                          path);
    // Set only after exactly one match, while the archive is still open. choose counts from 1, the
    // returned index from 0.
    chosenIn = qb::seeTable(archive, table);
    return std::int32_t(chosen.front() - 1);
}

std::string quoted(const qb::EntryRecord& record) {
    return "\"" + printableName(listedName(record)) + "\"";
}

void sayOutside(const std::string& path, std::int64_t index, const qb::EntryRecord& record,
                const std::string& what) {
    message(path, "entry #" + std::to_string(index) + " " + quoted(record) + " " + what +
                      ": its data lies outside the archive (offset " +
                      std::to_string(record.offset) + ", size " + std::to_string(record.size) +
                      ")");
}

std::string sameAsArchive(const std::string& archive) {
    return "The same file as " + archive + ", an archive being compared; not replaced";
}

} // namespace qbcli
