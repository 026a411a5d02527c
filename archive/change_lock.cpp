#include "archive/change_lock.h"

#include "archive/cdf_format.h"
#include "archive/edit.h"

#include <algorithm>
#include <filesystem>

namespace qb {

namespace {

// The archive's position stays where it was, for the command reading on.
std::uint64_t hashOf(CheckedFile& archive, const EntrySpan& range) {
    const std::int64_t at = archive.position();
    const std::uint64_t hash = hashRange(archive, range.offset, range.size);
    archive.seek(at);
    return hash;
}

// The names our hosts give temporary files: ".quellbrand-" and 6 (mkstemp's), 8 (the POSIX
// host's) or 12 (the Windows host's) letters and digits. Nothing else of that prefix is taken
// for ours: a file of the user's such as ".quellbrand-notes" stays.
bool temporaryName(const std::string& name) {
    const std::string prefix = ".quellbrand-";
    const std::size_t tail = name.size() - std::min(name.size(), prefix.size());
    if ((tail != 6 && tail != 8 && tail != 12) || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

} // namespace

void openLocked(CheckedFile& archive, const std::string& path, const std::string& named,
                Lock kind) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        archive.bind(path);
        archive.open();
        const int locked = fileHost().lock(archive.handle(), kind);
        if (locked == io::InUse) {
            archive.release();
            throw ArchiveInUse(named, kind);
        }
        check(locked);
        // The lock may have come just as the holder before put a new file in its place.
        FileIdentity open, at;
        check(fileHost().identity(archive.handle(), open));
        if (fileHost().identityAt(path, at) == 0 && open == at)
            return;
    }
    archive.release();
    throw ArchiveChanged();
}

void relock(CheckedFile& archive, const std::string& named, Lock kind) {
    const int locked = fileHost().lock(archive.handle(), kind);
    if (locked == io::InUse)
        throw ArchiveInUse(named, kind);
    check(locked);
}

ArchiveSeen seeArchive(CheckedFile& archive, std::vector<EntrySpan> ranges) {
    ArchiveSeen seen;
    check(fileHost().identity(archive.handle(), seen.identity));
    seen.length = archive.size();
    for (const EntrySpan& range : ranges)
        seen.hashes.push_back(hashOf(archive, range));
    seen.ranges = std::move(ranges);
    return seen;
}

void requireUnchanged(CheckedFile& archive, const std::string& path, const ArchiveSeen& seen) {
    FileIdentity open, at;
    check(fileHost().identity(archive.handle(), open));
    if (open != seen.identity || fileHost().identityAt(path, at) != 0 || at != seen.identity ||
        archive.size() != seen.length)
        throw ArchiveChanged();
    try {
        for (std::size_t i = 0; i < seen.ranges.size(); ++i)
            if (hashOf(archive, seen.ranges[i]) != seen.hashes[i])
                throw ArchiveChanged();
    } catch (const IoError& failure) {
        // Cut shorter than the bytes it had.
        if (failure.code() == io::ReadBeyondEnd)
            throw ArchiveChanged();
        throw;
    }
}

void holdForReplace(CheckedFile& archive, const ArchiveSeen& opened, std::int32_t index,
                    const EntrySpan& entry) {
    archive.seek(entry.offset);
    relock(archive, archive.path(), Lock::Exclusive);
    requireUnchanged(archive, archive.path(), opened);
    const std::int64_t recordAt = kHeaderSize + kRecordSize * std::int64_t{index};
    if (index < 0 || recordAt + kRecordSize > opened.length)
        throw ArchiveChanged();
    archive.seek(recordAt);
    const EntryRecord record = readEntryRecord(archive);
    if (record.offset != entry.offset || record.size != entry.size)
        throw ArchiveChanged();
    archive.seek(entry.offset);
}

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::u8path(path).parent_path();
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), last;
         !error && it != last; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (!temporaryName(name) || !it->is_regular_file(error) || it->is_symlink(error))
            continue;
        const std::string file = it->path().u8string();
        FileHost::Handle handle = -1;
        if (fileHost().open(file, Access::ReadOnly, handle) != 0)
            continue; // one we may not read, or one a live program keeps to itself
        // A live one's writer holds it exclusively, which even a shared lock stands against.
        const bool dead = fileHost().lock(handle, Lock::Shared) == 0;
        // Removed while locked, so that no program takes it up in between.
        // Clean-up of what crashed changes left: one not removed now is tried again next time.
        if (dead)
            bestEffort(fileHost().remove(file));
        bestEffort(fileHost().close(handle));
    }
}

void holdTemporary(FileHost::Handle handle) {
    // Without the lock the file is only at risk of being taken for a dead one; no reason to
    // give up the save.
    bestEffort(fileHost().lock(handle, Lock::Exclusive));
}

} // namespace qb
