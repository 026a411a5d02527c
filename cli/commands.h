#pragma once
// The companion's commands. Each returns the exit code: 0 success, 1 done with findings or with
// entries skipped; an archive that cannot be read at all raises Stop with code 2.

#include "cli/select.h"

#include <string>
#include <utility>

namespace qbcli {

enum class Format { Text, Csv, Json };

// Ends a command with a message about subject and an exit code.
struct Stop {
    std::string subject;
    std::string text;
    int code = 2;
};

struct ListOptions {
    std::string archive;
    Format format = Format::Text;
    std::vector<std::string> globs;
    bool quiet = false;
};
int listCommand(const ListOptions& options);

struct ExtractOptions {
    std::string archive;
    Choice choice;
    std::string folder = ".";
    bool overwrite = false;
    bool toStdout = false;
    bool quiet = false;
};
int extractCommand(const ExtractOptions& options);

struct VerifyOptions {
    std::string archive;
    Format format = Format::Text;
    bool quiet = false;
};
int verifyCommand(const VerifyOptions& options);

struct DiffOptions {
    std::string older;
    std::string newer;
    Format format = Format::Text;
    std::string extractChanged; // a folder, or empty
    bool overwrite = false;
    bool quiet = false;
};
int diffCommand(const DiffOptions& options);

// Its options; the editing commands run it (see edit_commands.h).
struct ReplaceOptions {
    std::string archive;
    std::string entry;
    std::string file;
    bool quiet = false;
};

// Why an output of diff is refused: it is the very file of an archive it compares.
std::string sameAsArchive(const std::string& archive);

} // namespace qbcli
