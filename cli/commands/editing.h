#pragma once
// What the editing commands share: the flags every one takes, the progress line of the work,
// and their report, one line each of what was done.

#include "archive/edit.h"
#include "cli/command.h"
#include "cli/output.h"

#include <string>

namespace qbcli {

struct EditFlags {
    bool dryRun = false;
    bool noBackup = false;
    bool quiet = false;
    Format format = Format::Text;
};

// -n, --no-backup (where a backup is kept), -q and --format.
void addWriting(CLI::App& command, EditFlags& flags, bool backup = true);

// Runs a change with flags' options (its own copy, which it may add to), its progress shown as
// what, its failures said about archive; returns what it did.
qb::EditReport edit(const EditFlags& flags, const std::string& what, const std::string& archive,
                    const std::function<qb::EditReport(qb::EditOptions)>& work);

// Writes the report about archive, a line each, or as one JSON object (its lines under
// "done" or, on a dry run, "planned"); 0, or the exit code of a change that is done though its
// report could not be written, so that a script does not run it again.
int say(const qb::EditReport& report, const std::string& archive, const EditFlags& flags);

// Names given to entries that verify would report, said at once in verify's words: a name for
// entry index (from 1), or with index 0 for an entry added at the end, in the order added. A
// dry run wrote nothing, so its table gets the names here.
struct GivenName {
    std::int64_t index = 0;
    qb::NameField name{};
};
void warnAboutNames(const std::string& path, const std::vector<GivenName>& names, bool dryRun);
// The same for one name as the user typed it; one that cannot be a name was refused already.
void warnAboutName(const std::string& path, std::int64_t index, const std::string& name,
                   bool dryRun);

} // namespace qbcli
