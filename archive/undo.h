#pragma once
// The files a change leaves for restore to take it back with, and their formats: ARCHIVE.undo,
// the bytes an in-place change overwrote, and ARCHIVE.bak.record, what the rebuild that kept
// ARCHIVE.bak published and kept. All numbers are little-endian 64-bit.

#include "archive/checked_file.h"
#include "archive/file_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// Where the backups of an archive live. Beside ARCHIVE.bak, its record says which file the
// rebuild published and which it kept: restore takes the backup back only over that archive,
// and the commands remove or replace only a backup that matches its record.
std::string rebuildBackupPath(const std::string& archive);
std::string backupRecordPath(const std::string& archive);
std::string undoPath(const std::string& archive);

// What stands at an undo file's or a record's name: nothing, a file this program made (a
// regular file at the name itself that begins with one of its formats' marks), or anything
// else, such as the user's own file or a symbolic link, which the commands never remove or
// replace.
enum class KeptFile { Nothing, Ours, Foreign };
KeptFile undoFileAt(const std::string& path);
KeptFile recordFileAt(const std::string& path);

// Opens a side file just looked at for reading; false when it is gone since. A rebuild's
// clean-up after its rename runs outside its lock (the lock goes with the old file), and removes
// only a finished change's side files, so one may vanish between the look and the open.
bool openIfStillThere(CheckedFile& file, const std::string& path);

// What an in-place change overwrote: one range of the archive, and the archive's length before.
struct Undo {
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    std::int64_t position = 0;
    std::uint64_t newHash = 0;     // of the range as the change left it
    std::uint64_t outsideHash = 0; // of the header and table but for the range, before and after
    bool checksOutside = true;     // false for the first version, which lacks outsideHash
    std::vector<std::uint8_t> oldBytes;
    bool unfinished = false; // the change or a restore from it may have been cut short
};

// Writes ARCHIVE.undo whole in the current version and makes it and its name durable.
void writeUndo(const std::string& archive, const Undo& undo);
// The same, keeping the n bytes at fromPosition of the file open at from (the archive, or an
// older undo file) instead of undo.oldBytes: file to file, by the kernel's copy where it takes
// it, without passing through memory. The undo file is the one copy of the old bytes a change
// keeps. kept hears the bytes copied so far, after each part.
void writeUndo(const std::string& archive, const Undo& undo, FileHost::Handle from,
               std::int64_t fromPosition, std::int64_t n, const CopyProgress& kept = {});
// Where the undo file at path, of any version, keeps its old bytes: opened for reading, with
// their position in it and their number, and the rest of its head (without the old bytes); one
// damaged, or not one of this program's undo files at all, is refused.
struct KeptRange {
    CheckedFile file;
    std::int64_t at = 0;
    std::int64_t n = 0;
};
Undo openKeptRange(const std::string& path, KeptRange& kept);
// Marks the undo file at path finished or unfinished in place, durably, in its own version.
void markUndo(const std::string& path, bool unfinished);
// Marks it finished with the hash of the range as the change left it, known only once the
// change has written it.
void markUndoDone(const std::string& path, std::uint64_t newHash);
// Whether the undo file's first bytes mark it unfinished, in any version.
bool undoUnfinished(CheckedFile& file);

// What a file was when a backup was made of it or for it: its stamp and its header and table.
struct Sight {
    FileStamp stamp;
    std::uint64_t tableHash = 0;

    bool operator==(const Sight& other) const {
        return stamp == other.stamp && tableHash == other.tableHash;
    }
    bool operator!=(const Sight& other) const { return !(*this == other); }
};
// An open archive as it is now; false when it holds no whole header and table.
bool sightOf(CheckedFile& file, Sight& sight);

// The record beside ARCHIVE.bak: the archive the rebuild published, and the old one it kept.
struct BackupRecord {
    Sight archive;
    Sight backup;
};
void writeRecord(const std::string& archive, const BackupRecord& record);
// The record beside the archive's .bak; false when there is none of this program's.
bool readRecord(const std::string& archive, BackupRecord& record);

} // namespace qb
