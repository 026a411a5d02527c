#include "archive/commands.h"

#include "archive/cdf_format.h"
#include "archive/change_lock.h"
#include "archive/edit.h"
#include "archive/failure.h"

namespace qb {

namespace {

// Entries up to this size are saved as a new file without a look at the name first.
constexpr std::int64_t kNewFileUnseen = 64 * 1024;

// Where the entry data may begin, by the header the archive holds now.
std::int64_t endOfTable(CheckedFile& archive) {
    archive.seek(0);
    const ArchiveHeader header = readArchiveHeader(archive);
    return tableEndInFile(archive.size(), header.count);
}

} // namespace

void openArchive(CheckedFile& archive, const std::string& path) {
    openLocked(archive, path, path, Lock::Shared);
}

EntrySpan locateEntry(CheckedFile& archive, std::int32_t offset, std::int32_t size) {
    archive.seek(offset);
    if (size < 0 || (size > 0 && std::int64_t{offset} + size > archive.size()))
        throw IoError(io::ReadBeyondEnd);
    // Where reading the entry would have left the archive, whether or not it is saved.
    archive.seek(std::int64_t{offset} + size);
    return {offset, size};
}

void saveEntry(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
               const CopyProgress& progress, Overwrite overwrite) {
    archive.seek(entry.offset);
    // A save that may not replace anything cannot land on the archive; thousands of entries
    // saved that way are spared the look. One that refuses links says so first.
    const auto overArchive = [&] {
        if (fileHost().isSameFile(archive.handle(), target))
            throw Failure("Cannot save an entry over the open archive");
    };
    if (overwrite == Overwrite::Allowed)
        overArchive();
    // A file that may only be new is not looked for first where its bytes cost less than the
    // look: its name is taken only where none stands by then, which refuses it just the same.
    const bool small = entry.size <= kNewFileUnseen;
    SavedFile out(target, overwrite,
                  overwrite == Overwrite::Refused && small ? SaveStrategy::NewFile
                                                           : SaveStrategy::ByTarget);
    if (overwrite == Overwrite::NoLinks)
        overArchive();
    out.copyFrom(archive, entry.size, progress);
    out.commit();
}

void replaceEntry(CheckedFile& archive, const EntrySpan& entry, CheckedFile& replacement,
                  std::int64_t n, const CopyProgress& progress) {
    archive.seek(entry.offset);
    // Copying the archive onto itself would re-read bytes it has just written.
    if (fileHost().isSameFile(archive.handle(), replacement.path()))
        throw Failure("Cannot replace an entry with the open archive");
    if (n > entry.size)
        throw Failure("Replacement of " + std::to_string(n) + " bytes does not fit the entry of " +
                      std::to_string(entry.size) + " bytes");
    if (n > 0 && entry.offset < endOfTable(archive))
        throw Failure("The entry overlaps the archive's header or entry table");
    if (entry.offset + entry.size > archive.size())
        throw Failure("The entry lies outside the archive");

    try {
        replaceInPlace(archive, entry.offset, replacement, n, false, progress);
    } catch (...) {
        archive.seek(entry.offset);
        throw;
    }
    archive.seek(entry.offset + n);
}

} // namespace qb
