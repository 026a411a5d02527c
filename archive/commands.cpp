#include "archive/commands.h"

#include "archive/cdf_format.h"
#include "archive/change_lock.h"
#include "archive/edit.h"
#include "archive/failure.h"

#include <algorithm>
#include <memory>
#include <system_error>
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

// An entry's save up to its naming: the file made and the bytes written, taken from memory where
// they were read already (the archive is then not touched, so that another thread may do this),
// else copied from the archive's position; the file made in a folder held open where one is.
std::unique_ptr<SavedFile> writeEntry(CheckedFile& archive, const EntrySpan& entry,
                                      const std::string& target, const CopyProgress& progress,
                                      Overwrite overwrite, const char* bytes,
                                      FileHost::Handle folder) {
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
    auto out = std::make_unique<SavedFile>(
        target, overwrite,
        overwrite == Overwrite::Refused && small ? SaveStrategy::NewFile : SaveStrategy::ByTarget,
        ReadBack::No, folder);
    if (overwrite == Overwrite::NoLinks)
        overArchive();
    if (bytes)
        out->write(bytes, static_cast<std::size_t>(entry.size));
    else
        out->copyFrom(archive, entry.size, progress);
    return out;
}

// saveEntry, the entry's bytes taken from memory where they were read already, and the file made
// in a folder held open where one is.
void saveEntryFrom(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
                   const CopyProgress& progress, Overwrite overwrite, const char* bytes,
                   FileHost::Handle folder) {
    archive.seek(entry.offset);
    const auto out = writeEntry(archive, entry, target, progress, overwrite, bytes, folder);
    if (bytes) {
        archive.seek(entry.offset + entry.size);
        if (progress)
            progress(entry.size);
    }
    out->commit();
}

// How many files are made ahead of the one being named at most: enough that the naming never
// waits for the next, few enough to hold a handful of handles.
constexpr std::size_t kMadeAhead = 8;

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
    stopAhead();
    if (m_folder != FileHost::kNoFolder)
        fileHost().closeFolder(m_folder);
}

void FolderSaves::writeAhead(Targets target) {
    if (m_folder == FileHost::kNoFolder || m_maker.joinable() || m_planned.size() < 2 ||
        !fileHost().savesOnTwoThreads())
        return;
    m_targets = std::move(target);
    // What was read so far was read for this thread; the other reads for itself from here on.
    m_bytes.clear();
    m_first = m_end = 0;
    try {
        m_maker = std::thread([this] { makeAhead(); });
    } catch (const std::system_error&) {
        // No thread to be had: each save makes its own file, as without this.
    }
}

void FolderSaves::save(std::size_t i, const std::string& target, Overwrite overwrite) {
    if (m_maker.joinable()) {
        Ahead ahead;
        bool made = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [&] { return !m_ahead.empty() || m_made; });
                // Asked for one it passed, or for one it will not make: made here.
                if (m_ahead.empty() || m_ahead.front().index > i)
                    break;
                Ahead front = std::move(m_ahead.front());
                m_ahead.pop_front();
                m_changed.notify_all();
                // Those before it were left out: their files go unnamed.
                if (front.index == i) {
                    ahead = std::move(front);
                    made = true;
                    break;
                }
            }
        }
        if (made && ahead.target == target && overwrite == Overwrite::Refused) {
            if (ahead.failure)
                std::rethrow_exception(ahead.failure);
            if (ahead.file) {
                m_archive.seek(m_planned[i].offset + m_planned[i].size);
                ahead.file->commit();
                return;
            }
        }
        // The bytes read for many belong to the other thread: this one copies its own.
        saveEntryFrom(m_archive, m_planned[i], target, {}, overwrite, nullptr, m_folder);
        return;
    }
    if (i < m_first || i >= m_end)
        readAhead(i, false);
    const EntrySpan& entry = m_planned[i];
    const char* bytes = m_bytes.empty() ? nullptr : m_bytes.data() + (entry.offset - m_start);
    saveEntryFrom(m_archive, entry, target, {}, overwrite, bytes, m_folder);
}

// The thread that makes files ahead: each planned entry's file made and written in turn, at most
// kMadeAhead waiting for their names, until all are made or the saves stop.
void FolderSaves::makeAhead() {
    for (std::size_t i = 0; i < m_planned.size(); ++i) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_ahead.size() < kMadeAhead; });
            if (m_stopping)
                break;
        }
        Ahead ahead;
        ahead.index = i;
        // Out of handles with files waiting for their names, where one at a time would not be:
        // this save and those after it make their own, as without this.
        bool outOfHandles = false;
        try {
            const EntrySpan& entry = m_planned[i];
            ahead.target = m_targets(i);
            if (entry.size <= kNewFileUnseen && (i < m_first || i >= m_end))
                readAhead(i, true);
            if (entry.size <= kNewFileUnseen && !m_bytes.empty())
                ahead.file = writeEntry(m_archive, entry, ahead.target, {}, Overwrite::Refused,
                                        m_bytes.data() + (entry.offset - m_start), m_folder);
        } catch (const IoError& failure) {
            if (failure.code() == io::TooManyOpenFiles)
                outOfHandles = true;
            else
                ahead.failure = std::current_exception();
        } catch (...) {
            ahead.failure = std::current_exception();
        }
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ahead.push_back(std::move(ahead));
        } catch (...) {
            // No room to hand it over: the saves from here on make their own files.
            break;
        }
        m_changed.notify_all();
        if (outOfHandles)
            break;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_made = true;
    }
    m_changed.notify_all();
}

void FolderSaves::stopAhead() {
    if (!m_maker.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_maker.join();
    // Made and never named: they go unnamed.
    m_ahead.clear();
}

// Small entries from i on that lie within kReadForMany of the first, in any order, while the
// bytes read between them are no more than those of the entries (a page aside): one read for
// all of them. Else, or where that read fails, each entry is copied on its own and reports its
// own failure. For the thread making files ahead (beside), a lone entry is read too, and the
// read leaves the archive's position alone.
void FolderSaves::readAhead(std::size_t i, bool beside) {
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
    if (j < i + (beside ? 1 : 2) || end == start)
        return;
    m_bytes.resize(static_cast<std::size_t>(end - start));
    bool read = false;
    try {
        if (beside) {
            // By position: the archive's own position is the saves'.
            read = readUpTo(m_archive.handle(), start, m_bytes.data(), m_bytes.size()) ==
                   m_bytes.size();
        } else {
            m_archive.seek(start);
            m_archive.read(m_bytes.data(), m_bytes.size());
            read = true;
        }
    } catch (const Failure&) {
    }
    if (!read) {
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
