#pragma once
// What every command of the companion shares: how it is set up and run, the options several
// take, and the steps of opening an archive, reading its table and resolving ENTRY. A command
// ends early by throwing a qb::Failure about its subject; run() (cli.cpp) turns that, or any
// failure that escapes, into a message and an exit code, in that one place.

#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "archive/failure.h"
#include "archive/table.h"
#include "cli/select.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace qbcli {

enum class Format { Text, Csv, Json };

// The command the command line chose, set by its callback, run after parsing.
using Chosen = std::function<int()>;

// Makes command, once parsed, the one that runs: work with its own options.
void runs(CLI::App& command, Chosen& chosen, std::function<int()> work);

// The options several commands share.
enum class Formats { All, Report };
void addFormat(CLI::App& command, Format& format, Formats formats);
void addQuiet(CLI::App& command, bool& quiet);
void addChoice(CLI::App& command, Choice& choice);

// A failure as the user reads it: a file in the way says what lets it be replaced.
std::string failureText(const qb::Failure& failure);
// The message of a failure, about its subject; a lock another holds names the archive in its
// text already.
void sayFailure(const qb::Failure& failure);

// The reading commands open the archive for reading only, so one the user may not write serves.
void openForReading(qb::CheckedFile& archive, const std::string& path);
// The whole table, with a progress line; a table cut short is kept to its complete records,
// and cut says so.
qb::Table loadTable(qb::CheckedFile& archive, const std::string& path, bool quiet, bool& cut);
void refuseNegativeCount(const qb::ArchiveHeader& header, const std::string& path);
// A file the command reads besides the archive: one that cannot be read is its own failure.
void requireReadable(const std::string& path);
// A folder the command writes into, which must exist.
void requireFolder(const std::string& folder);

// What a command reads from a file the user names: the path itself, or for "-" standard
// input, kept whole in a temporary file for the rest of the run; more than limit bytes there
// are refused, since they could not be read back. Messages name that file "-".
std::string inputFile(const std::string& named, std::int64_t limit);
// How much of standard input the reading commands keep to read as an archive.
// The name a message gives path: "-" for standard input's file.
std::string shownName(const std::string& path);
constexpr std::int64_t kKeptArchive = std::int64_t(256) << 20;

// A pattern that cannot be used ends the command before anything is read.
void requireUsable(const std::vector<std::string>& globs);

// The one entry ENTRY names (by name as listed, or #N), as an index from 0. Chosen by name, it
// is the entry of the table read here, which the change then holds it to (chosenIn).
std::int32_t oneEntry(const std::string& path, const std::string& entry,
                      std::optional<qb::ArchiveSeen>& chosenIn);

// An entry's name in quotes, for people.
std::string quoted(const qb::EntryRecord& record);
void sayOutside(const std::string& path, std::int64_t index, const qb::EntryRecord& record,
                const std::string& what);
// Why an output of diff is refused: it is the very file of an archive it compares.
std::string sameAsArchive(const std::string& archive);

// The commands, each in its own file under commands/.
void setUpList(CLI::App& app, Chosen& chosen);
void setUpExtract(CLI::App& app, Chosen& chosen);
void setUpUnpack(CLI::App& app, Chosen& chosen);
void setUpVerify(CLI::App& app, Chosen& chosen);
void setUpDiff(CLI::App& app, Chosen& chosen);
void setUpReplace(CLI::App& app, Chosen& chosen);
void setUpAdd(CLI::App& app, Chosen& chosen);
void setUpRemove(CLI::App& app, Chosen& chosen);
void setUpRename(CLI::App& app, Chosen& chosen);
void setUpCompact(CLI::App& app, Chosen& chosen);
void setUpPack(CLI::App& app, Chosen& chosen);
void setUpRestore(CLI::App& app, Chosen& chosen);
void setUpApply(CLI::App& app, Chosen& chosen);

} // namespace qbcli
