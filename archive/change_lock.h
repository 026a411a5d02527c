#pragma once
// Changing an archive that other programs may have open too: a change holds the archive's
// exclusive lock from before it reads until it is done, and checks just before it writes that
// the path still names the file it read, as long as it was, with the bytes it works from.

#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/failure.h"
#include "archive/file_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// Another holder has the archive's lock; named is the archive as the user named it. A change
// refused says that nothing changed; an open refused, which would have changed nothing, that
// the archive is not opened.
class ArchiveInUse : public Failure {
public:
    explicit ArchiveInUse(const std::string& named, Lock wanted = Lock::Exclusive)
        : Failure(named + " is in use by another program; " +
                  (wanted == Lock::Shared ? "not opened" : "nothing changed")) {}
};

// The archive is not the file, or not the bytes, that the change was worked out from.
class ArchiveChanged : public Failure {
public:
    ArchiveChanged() : Failure("The archive changed since it was opened") {}
};

// Opens path for reading and writing (a file the user may not write is refused with "File
// access denied") with a lock of that kind. A lock another holder has is refused with
// ArchiveInUse (named: how the user named it). A path that no longer names the file locked,
// because a change published a new one meanwhile, is opened again.
void openLocked(CheckedFile& archive, const std::string& path, const std::string& named, Lock kind);

// Changes the lock an open archive holds; refused with ArchiveInUse.
void relock(CheckedFile& archive, const std::string& named, Lock kind);

// What a change saw of the archive when it read it: which file, how long, and the hash of each
// range of bytes it works from.
struct ArchiveSeen {
    FileIdentity identity;
    std::int64_t length = 0;
    std::vector<EntrySpan> ranges;
    std::vector<std::uint64_t> hashes;
};
ArchiveSeen seeArchive(CheckedFile& archive, std::vector<EntrySpan> ranges = {});
// Refuses with ArchiveChanged unless path names archive's file and that is still as seen.
void requireUnchanged(CheckedFile& archive, const std::string& path, const ArchiveSeen& seen);

// The window's Replace: takes the exclusive lock on the archive Open opened and saw (refused
// with ArchiveInUse), then refuses with ArchiveChanged unless the archive's path still names
// that file, as long as it was, and record index still gives entry. A closed archive or a
// negative offset fails first, as the seek to the entry does.
void holdForReplace(CheckedFile& archive, const ArchiveSeen& opened, std::int32_t index,
                    const EntrySpan& entry);

// Removes the hidden temporary files of changes that were cut off (a program killed before its
// new file took the archive's place) from path's folder: ours by their name, and dead because
// nothing holds their lock. Called while holding the archive's exclusive lock; best effort.
void removeStaleTemporaries(const std::string& path);

// The lock every temporary file of ours holds while it is being written, so that
// removeStaleTemporaries leaves it alone.
void holdTemporary(FileHost::Handle handle);

} // namespace qb
