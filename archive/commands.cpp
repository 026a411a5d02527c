#include "archive/commands.h"

#include "archive/cdf_format.h"
#include "archive/change_lock.h"
#include "archive/edit.h"
#include "archive/failure.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qb {

namespace {

// Entries up to this size are saved as a new file without a look at the name first, and are
// read for many at once when saved into one folder.
constexpr std::int64_t kNewFileUnseen = 64 * 1024;

// The most read at once for many entries.
constexpr std::int64_t kReadForMany = 1024 * 1024;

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

namespace {

// saveEntry, the entry's bytes taken from memory where they were read already, and the file made
// in a folder held open where one is.
void saveEntryFrom(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
                   const CopyProgress& progress, Overwrite overwrite, const char* bytes,
                   FileHost::Handle folder) {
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
                                                           : SaveStrategy::ByTarget,
                  ReadBack::No, folder);
    if (overwrite == Overwrite::NoLinks)
        overArchive();
    if (bytes) {
        out.write(bytes, static_cast<std::size_t>(entry.size));
        archive.seek(entry.offset + entry.size);
        if (progress)
            progress(entry.size);
    } else {
        out.copyFrom(archive, entry.size, progress);
    }
    out.commit();
}

} // namespace

void saveEntry(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
               const CopyProgress& progress, Overwrite overwrite) {
    saveEntryFrom(archive, entry, target, progress, overwrite, nullptr, FileHost::kNoFolder);
}

FolderSaves::FolderSaves(CheckedFile& archive, const std::string& folder,
                         std::vector<EntrySpan> planned)
    : m_archive(archive), m_planned(std::move(planned)) {
    // Where the folder cannot be held, each save opens it and says what fails there.
    FileHost::Handle held = FileHost::kNoFolder;
    if (fileHost().openFolder(folder, held) == 0)
        m_folder = held;
}

FolderSaves::~FolderSaves() {
    if (m_folder != FileHost::kNoFolder)
        fileHost().closeFolder(m_folder);
}

void FolderSaves::save(std::size_t i, const std::string& target, Overwrite overwrite) {
    if (i < m_first || i >= m_end)
        readAhead(i);
    const EntrySpan& entry = m_planned[i];
    const char* bytes = m_bytes.empty() ? nullptr : m_bytes.data() + (entry.offset - m_start);
    saveEntryFrom(m_archive, entry, target, {}, overwrite, bytes, m_folder);
}

// Small entries from i on that lie within kReadForMany of the first, in any order, while the
// bytes read between them are no more than those of the entries (a page aside): one read for
// all of them. Else, or where that read fails, each entry is copied on its own and reports its
// own failure.
void FolderSaves::readAhead(std::size_t i) {
    m_first = i;
    m_end = i + 1;
    m_bytes.clear();
    const std::int64_t start = m_planned[i].offset;
    std::int64_t end = start;
    std::int64_t wanted = 0;
    std::size_t j = i;
    for (; j < m_planned.size(); ++j) {
        const EntrySpan& entry = m_planned[j];
        if (entry.size > kNewFileUnseen || entry.offset < start ||
            entry.offset + entry.size > start + kReadForMany)
            break;
        const std::int64_t reach = std::max(end, entry.offset + entry.size);
        if (reach - start > 2 * (wanted + entry.size) + 4096)
            break;
        end = reach;
        wanted += entry.size;
    }
    if (j < i + 2 || end == start)
        return;
    try {
        m_bytes.resize(static_cast<std::size_t>(end - start));
        m_archive.seek(start);
        m_archive.read(m_bytes.data(), m_bytes.size());
    } catch (const Failure&) {
        m_bytes.clear();
        return;
    }
    m_start = start;
    m_end = j;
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
