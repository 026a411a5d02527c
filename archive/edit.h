#pragma once
// Editing archives: growing an entry in place, the rebuilding commands (add, remove, rename,
// compact, pack), their backups and restore. Every command can be asked for its plan only, and
// then writes nothing. An archive named through symbolic links is the file they lead to: it is
// the one edited, its backups lie beside it, and the links stay links.

#include "archive/cdf_format.h"
#include "archive/change_lock.h"
#include "archive/commands.h"
#include "archive/hash.h"
#include "archive/names.h"
#include "archive/table.h"
#include "archive/undo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class CheckedFile;

struct EditOptions {
    bool dryRun = false; // say what would change, write nothing
    bool backup = true;  // keep ARCHIVE.bak or ARCHIVE.undo for restore
    // The archive as it was when the entry to change was chosen by name, before the change
    // took the lock: the change refuses unless it finds it the same.
    std::optional<ArchiveSeen> chosenIn;
    // Told the bytes written so far and the bytes the change writes in all, as it goes.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// What a command did (or, on a dry run, would do): one line each, for the user.
using EditReport = std::vector<std::string>;

// A whole archive's header and table, read for a rebuild: a negative count or a table cut short
// is refused with the reason.
using ArchiveTable = Table;
ArchiveTable readWholeTable(CheckedFile& archive);
// The same refusals for a table read already.
void refuseIncomplete(const ArchiveTable& table);

// "1 byte", "n bytes".
std::string byteCount(std::int64_t n);

// Whether a change to the archive was cut off (its undo file marked unfinished), which only
// restore puts right: until then every editing command refuses, saying so.
bool changeCutOff(const std::string& archive);
void refuseWhileCutOff(const std::string& archive);
// After an entry was written in place by a change that keeps no backup of its own (the
// window's Replace): the backups of earlier changes go, as restore would take this change back
// with them. Nobody hears of a failure; a .bak left no longer matches its record's archive.
void dropEarlierBackups(const std::string& archive);

// The in-place write of a replacement that fits, for replace and the window's Replace alike,
// once their checks have passed: the first n bytes of replacement go over the data at offset in
// the open archive (its file behind its links), which the caller holds by the exclusive lock.
// The bytes about to be overwritten go first to ARCHIVE.undo, marked unfinished and made durable
// with its name before the first new byte, so that restore can mend a write cut off by a crash
// or a power cut; the archive is synced before the undo file is marked done (keepUndo, for
// restore) or removed. A user's own file at that name is refused, nothing written. When
// anything fails once the archive is being written, the old bytes go back from the undo file at
// once, with the archive's modification time, and the undo file goes once they are seen in
// place. progress hears the bytes written so far (0 while the old ones are kept aside).
void replaceInPlace(CheckedFile& archive, std::int64_t offset, CheckedFile& replacement,
                    std::int64_t n, bool keepUndo, const CopyProgress& progress = {});

// Replaces entry index (from 0) with the file's bytes. One that fits is written over the
// entry's data and the record is left as it is; a larger one is refused unless grow, which
// appends the bytes at the archive's end and then rewrites that one record. The undo file keeps
// what is overwritten.
EditReport replaceOrGrow(const std::string& archive, std::int32_t index, const std::string& file,
                         bool grow, const EditOptions& options);

// The rebuilding commands. They write a new archive beside the old one, read it back and
// compare it with what it must hold, and only then put it in the old one's place.
EditReport addEntry(const std::string& archive, const std::string& file, std::string_view name,
                    const EditOptions& options);
EditReport removeEntry(const std::string& archive, std::int32_t index, const EditOptions& options);
EditReport renameEntry(const std::string& archive, std::int32_t index, std::string_view newName,
                       const EditOptions& options);
EditReport compactArchive(const std::string& archive, const EditOptions& options);
// A new archive from a folder's regular files, ordered by name unless order names them one a
// line. Only the folder's own regular files are packed: a listed name must be bare (no '/',
// '\\', "." or ".."), and a symbolic link, a folder or anything else is passed over, even
// listed; skipped gets a line for each one passed over. An existing target is never
// overwritten.
EditReport packFolder(const std::string& folder, const std::string& target,
                      const std::string& orderFile, const EditOptions& options,
                      std::vector<std::string>& skipped);

// Takes the last change back from ARCHIVE.bak or ARCHIVE.undo, once.
EditReport restoreArchive(const std::string& archive, const EditOptions& options);

// One change of a rebuild: entries kept from the archive (possibly renamed or with new data
// from a file), dropped, or added at the end.
struct RebuildStep {
    enum class Kind { Replace, Remove, Rename, Add } kind = Kind::Add;
    std::int32_t index = -1; // the entry changed; unused for Add
    NameField name{};        // Rename, Add
    std::string file;        // Replace, Add: where the new bytes are
    // The file's XXH3-64 when it was checked: bytes that differ as they are copied in (another
    // program changed the file since) stop the rebuild.
    std::optional<std::uint64_t> fileHash;
};
// Applies the steps in one rebuild. Used by apply, and by the single commands above.
EditReport rebuildWith(const std::string& archive, const std::vector<RebuildStep>& steps,
                       const EditOptions& options);

// Opens the archive a command is to change, as the user named it: the file its links lead to,
// for reading and writing (one the user may not write is refused), held by the exclusive lock
// until archive is closed, after the temporary files of cut-off changes beside it are removed.
// A dry run only reads it and takes no lock. Returns the path opened.
std::string openToChange(CheckedFile& archive, const std::string& named,
                         const EditOptions& options);
// What a change works from: the archive, its header and its whole table.
ArchiveSeen seeTable(CheckedFile& archive, const ArchiveTable& table);
// rebuildWith on an archive that openToChange opened at path.
EditReport rebuildOpened(CheckedFile& archive, const std::string& path,
                         const std::vector<RebuildStep>& steps, const EditOptions& options);

} // namespace qb
