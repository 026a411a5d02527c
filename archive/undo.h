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
// Reads an undo file of either version; one damaged, or not one at all, is refused.
Undo readUndo(const std::string& path);
// Marks the undo file at path finished or unfinished in place, durably.
void markUndo(const std::string& path, bool unfinished);
// Whether the undo file's first bytes mark it unfinished, in either version.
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
