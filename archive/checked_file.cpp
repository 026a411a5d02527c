#include "archive/checked_file.h"

#include "archive/change_lock.h"
#include "archive/failure.h"

#include <algorithm>
#include <cstring>
#include <future>

namespace qb {

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kCopyPiece = 1024 * 1024;
// The kernel's copy needs no memory of ours; bigger pieces cost fewer calls.
constexpr std::size_t kHostCopyPiece = 16 * 1024 * 1024;
// The kernel's copy moves whole pages of the cache, and shares blocks only where both files
// are at the same place within one. Where they are not, the host's copy is still taken into a
// part of the target past its end (a new file, the end of one), where it saves the pass
// through our memory; over bytes that stand in the target already it is not, since every page
// of them is written in two parts there, and one not in the cache read in first: a 1 GiB copy
// from offset 0 to 40 over a file out of the cache took 1.5 times as long that way.
constexpr std::int64_t kPageSize = 4096;

} // namespace

std::size_t readUpTo(FileHost::Handle handle, std::int64_t position, char* out, std::size_t n,
                     const std::string& subject) {
    std::size_t total = 0;
    while (total < n) {
        std::size_t done = 0;
        check(fileHost().readAt(handle, position + static_cast<std::int64_t>(total), out + total,
                                n - total, done),
              subject);
        if (done == 0)
            break;
        total += done;
    }
    return total;
}

void writeAllAt(FileHost::Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                const std::string& subject) {
    const char* data = static_cast<const char*>(buffer);
    while (n > 0) {
        std::size_t done = 0;
        check(fileHost().writeAt(handle, position, data, n, done), subject);
        if (done == 0)
            throw IoError(io::DiskFull, subject);
        position += static_cast<std::int64_t>(done);
        data += done;
        n -= done;
    }
}

void copyFileBytes(FileHost::Handle from, std::int64_t fromPosition, FileHost::Handle to,
                   std::int64_t toPosition, std::int64_t n, const CopyProgress& progress) {
    std::int64_t copied = 0;
    const bool alike = (fromPosition - toPosition) % kPageSize == 0;
    bool byHost = alike;
    if (!alike && n > 0) {
        // A size the host cannot tell leaves the copy to the plain way.
        std::int64_t length = 0;
        byHost = fileHost().size(to, length) == 0 && length <= toPosition;
    }
    // Off the page, the host's copy goes in the pieces of the plain one, so the progress
    // heard is the same whichever does the work.
    const std::size_t hostPiece = alike ? kHostCopyPiece : kCopyPiece;
    std::vector<char> piece;
    while (copied < n) {
        const std::int64_t left = n - copied;
        std::size_t done = 0;
        if (byHost) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(hostPiece)));
            check(fileHost().copyRange(from, fromPosition + copied, to, toPosition + copied, want,
                                       done));
            // Declined, or the source ends here: the plain copy finds out which.
            byHost = done > 0;
        }
        if (!byHost) {
            done = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(kCopyPiece)));
            piece.resize(done);
            if (readUpTo(from, fromPosition + copied, piece.data(), done) < done)
                throw IoError(io::ReadBeyondEnd);
            writeAllAt(to, toPosition + copied, piece.data(), done);
        }
        copied += static_cast<std::int64_t>(done);
        if (progress)
            progress(copied);
    }
}

CheckedFile::~CheckedFile() {
    release();
}

void CheckedFile::release() {
    // Unchecked by design (see bind): only a file read, or one whose writes were checked, is
    // let go this way.
    if (m_open)
        bestEffort(fileHost().close(m_handle));
    m_open = false;
    m_handle = -1;
    dropAhead();
}

void CheckedFile::bind(const std::string& path) {
    release();
    m_path = path;
    m_position = 0;
}

void CheckedFile::open() {
    openWith(Access::ReadWrite);
}

void CheckedFile::openForReading() {
    openWith(Access::ReadOnly);
}

void CheckedFile::openWith(Access access) {
    release();
    FileHost::Handle handle = -1;
    check(fileHost().open(m_path, access, handle), m_path);
    m_handle = handle;
    m_open = true;
    m_position = 0;
}

void CheckedFile::requireOpen() const {
    if (!m_open)
        throw IoError(io::NotOpen, m_path);
}

void CheckedFile::readPieces(void* buffer, std::size_t n) {
    requireOpen();
    char* out = static_cast<char*>(buffer);
    while (n > 0) {
        if (m_ahead != m_aheadEnd) {
            const std::size_t take = std::min(n, static_cast<std::size_t>(m_aheadEnd - m_ahead));
            std::memcpy(out, takeAhead(take), take);
            out += take;
            n -= take;
            continue;
        }
        if (n >= kReadAhead) {
            // Large reads go straight to the caller's memory.
            const std::size_t got = readUpTo(m_handle, m_position, out, n, m_path);
            m_position += static_cast<std::int64_t>(got);
            if (got < n)
                throw IoError(io::ReadBeyondEnd, m_path);
            return;
        }
        dropAhead();
        m_buffer.resize(kReadAhead);
        const std::size_t got = readUpTo(m_handle, m_position, m_buffer.data(), kReadAhead, m_path);
        if (got == 0)
            throw IoError(io::ReadBeyondEnd, m_path);
        m_ahead = m_buffer.data();
        m_aheadEnd = m_ahead + got;
        m_position += static_cast<std::int64_t>(got);
    }
}

void CheckedFile::write(const void* buffer, std::size_t n) {
    requireOpen();
    dropAhead();
    writeAllAt(m_handle, m_position, buffer, n, m_path);
    m_position += static_cast<std::int64_t>(n);
}

void CheckedFile::seek(std::int64_t position) {
    requireOpen();
    if (position < 0)
        throw IoError(io::NegativeSeek, m_path);
    // What was read ahead may be stale by now: others may write the file too.
    dropAhead();
    m_position = position;
}

std::int64_t CheckedFile::size() {
    requireOpen();
    std::int64_t length = 0;
    check(fileHost().size(m_handle, length), m_path);
    return length;
}

void CheckedFile::close() {
    requireOpen();
    m_open = false;
    dropAhead();
    check(fileHost().close(m_handle), m_path);
}

void CheckedFile::copyTo(FileHost::Handle to, std::int64_t toPosition, std::int64_t n,
                         const CopyProgress& progress) {
    requireOpen();
    dropAhead();
    copyFileBytes(m_handle, m_position, to, toPosition, n, progress);
    m_position += n;
}

namespace {

// The gathering of writes read back: each piece is read back while its bytes are still in the
// processor's cache.
constexpr std::size_t kGathered = 1024 * 1024;

// n bytes at position into buffer; false when the file ends first.
bool readExactly(FileHost::Handle handle, std::int64_t position, std::vector<char>& buffer,
                 std::size_t n) {
    buffer.resize(std::max(buffer.size(), n));
    return readUpTo(handle, position, buffer.data(), n) == n;
}

} // namespace

SavedFile::SavedFile(const std::string& target, Overwrite overwrite, SaveStrategy strategy,
                     ReadBack readBack, FileHost::Handle folder)
    : m_named(target), m_overwrite(overwrite), m_strategy(strategy),
      m_readBack(readBack == ReadBack::Yes) {
    if (strategy == SaveStrategy::NewFile && overwrite != Overwrite::Refused)
        throw Failure("A new file only is saved without a look at what stands there");
    if (strategy == SaveStrategy::AtomicRename || strategy == SaveStrategy::NewFile) {
        m_target = target;
    } else {
        SaveTarget found;
        check(fileHost().inspectTarget(target, found), target);
        if (overwrite == Overwrite::Refused &&
            (found.kind != SaveTarget::Kind::Nothing || found.path != target))
            throw IoError(io::FileExists, target);
        if (overwrite == Overwrite::NoLinks && found.path != target)
            throw Failure("A symbolic link; not replaced", target);
        if (overwrite == Overwrite::NoLinks && found.kind == SaveTarget::Kind::Regular &&
            found.otherLinks)
            throw Failure("A file with other hard links; not replaced", target);
        if (found.kind == SaveTarget::Kind::Other ||
            (found.kind == SaveTarget::Kind::Regular && !found.writable))
            throw IoError(io::AccessDenied, target);
        m_target = found.path;
        m_replacing = found.kind == SaveTarget::Kind::Regular;
        m_inPlace = m_replacing && found.keepInPlace;
    }
    if (m_inPlace)
        check(fileHost().open(m_target,
                              overwrite == Overwrite::NoLinks ? Access::ReadWriteNoLinks
                                                              : Access::ReadWrite,
                              m_handle),
              m_named);
    else {
        // A held folder serves only a file at the name itself: behind a link, the file goes in
        // the folder the link leads to.
        FileHost::TemporaryPlace place;
        place.folder = m_target == target ? folder : FileHost::kNoFolder;
        place.newOnly = overwrite == Overwrite::Refused;
        check(fileHost().createTemporary(m_target, m_handle, m_temporary, place), m_named);
        // Only a named one could be taken for a crashed save's and removed; nobody can find an
        // unnamed one.
        if (!m_temporary.empty())
            holdTemporary(m_handle);
    }
    m_open = true;
}

SavedFile::~SavedFile() {
    discard();
}

void SavedFile::discard() {
    // Nothing of a save given up stays: what fails here is only more of the same.
    if (m_open)
        bestEffort(fileHost().close(m_handle));
    if (!m_temporary.empty())
        bestEffort(fileHost().remove(m_temporary));
    m_open = false;
    m_temporary.clear();
}

void SavedFile::write(const void* buffer, std::size_t n) {
    writeAt(m_position, buffer, n);
}

void SavedFile::copyFrom(CheckedFile& source, std::int64_t n, const CopyProgress& progress) {
    flush();
    source.copyTo(m_handle, m_position, n, progress);
    m_position += n;
}

void SavedFile::writeAt(std::int64_t position, const void* data, std::size_t n) {
    m_position = std::max(m_position, position + static_cast<std::int64_t>(n));
    if (!m_readBack) {
        writeAllAt(m_handle, position, data, n, m_named);
        tell(static_cast<std::int64_t>(n));
        return;
    }
    if (position != m_bufferStart + std::int64_t(m_buffer.size()) ||
        m_buffer.size() + n > kGathered)
        flush();
    if (m_buffer.empty())
        m_bufferStart = position;
    if (n >= kGathered) {
        writeAndCompare(position, static_cast<const char*>(data), n);
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + n);
}

void SavedFile::copyAt(FileHost::Handle from, std::int64_t fromPosition, std::int64_t position,
                       std::int64_t n) {
    flush();
    m_position = std::max(m_position, position + n);
    if (!m_readBack) {
        copyFileBytes(from, fromPosition, m_handle, position, n);
        tell(n);
        return;
    }
    // The comparison of each part runs beside the copy of the next: both read the page cache,
    // and neither waits for the other. Only while the host copies by itself, whose calls name
    // their positions: a host that declines gets the plain copy, and one that moves a file
    // position must not be read from two threads, so the rest goes in turn.
    constexpr std::int64_t kPart = 16 * 1024 * 1024;
    const FileHost::Handle to = m_handle;
    const auto compare = [=](std::int64_t at, std::int64_t part) {
        std::vector<char> source, copied;
        for (std::int64_t done = 0; done < part;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(part - done, static_cast<std::int64_t>(kGathered)));
            if (!readExactly(from, fromPosition + at + done, source, want) ||
                !readExactly(to, position + at + done, copied, want) ||
                std::memcmp(source.data(), copied.data(), want) != 0)
                return false;
            done += static_cast<std::int64_t>(want);
        }
        return true;
    };
    std::future<bool> compared;
    bool same = true;
    std::int64_t at = 0;
    while (at < n) {
        const std::int64_t part = std::min(n - at, kPart);
        std::int64_t copied = 0;
        while (copied < part) {
            std::size_t done = 0;
            check(fileHost().copyRange(from, fromPosition + at + copied, to, position + at + copied,
                                       static_cast<std::size_t>(part - copied), done));
            if (done == 0)
                break;
            copied += static_cast<std::int64_t>(done);
        }
        if (copied < part) {
            // Declined: what is left goes the plain way, compared as it goes.
            if (compared.valid())
                same = compared.get() && same;
            copyFileBytes(from, fromPosition + at + copied, to, position + at + copied,
                          n - at - copied);
            same = compare(at, n - at) && same;
            tell(n - at);
            break;
        }
        if (compared.valid())
            same = compared.get() && same;
        compared = std::async(std::launch::async, compare, at, part);
        at += part;
        tell(part);
    }
    if (compared.valid())
        same = compared.get() && same;
    m_same = m_same && same;
    noteWritten(position, position + n);
}

void SavedFile::startWriting(std::int64_t position, std::int64_t n) {
    fileHost().startWriting(m_handle, position, n);
}

void SavedFile::finish() {
    flush();
    check(fileHost().sync(m_handle), m_named);
    m_synced = true;
}

bool SavedFile::matches(std::int64_t length) {
    flush();
    std::int64_t size = 0;
    check(fileHost().size(m_handle, size), m_named);
    if (!m_same || size != length)
        return false;
    std::sort(m_written.begin(), m_written.end());
    std::int64_t end = 0;
    for (const auto& [start, stop] : m_written) {
        if (start != end)
            return false;
        end = stop;
    }
    return end == length;
}

FileStamp SavedFile::stamp() {
    FileStamp stamp;
    check(fileHost().stamp(m_handle, stamp), m_named);
    return stamp;
}

void SavedFile::commit() {
    try {
        flush();
        // Written in place, the file is emptied only now, down to the new bytes.
        if (m_inPlace)
            check(fileHost().truncate(m_handle, m_position), m_named);
        // A new file beside nothing is not waited for; one that replaces another is.
        if (!m_synced && (m_replacing || m_strategy == SaveStrategy::AtomicRename))
            check(fileHost().sync(m_handle), m_named);
        m_open = false;
        if (m_inPlace) {
            check(fileHost().close(m_handle), m_named);
        } else {
            const std::string temporary = m_temporary;
            m_temporary.clear(); // the host has it removed, whatever becomes of it
            check(m_overwrite == Overwrite::Refused
                      ? fileHost().publishNew(m_handle, temporary, m_target)
                      : fileHost().publish(m_handle, temporary, m_target),
                  m_named);
            // The replaced file's bytes were made durable; its new name must be too. The file
            // has taken its place by now, and a failure here says only that a power cut could
            // still bring the old one back.
            if (m_replacing)
                check(fileHost().syncFolder(m_target), m_named);
        }
    } catch (...) {
        discard();
        throw;
    }
}

void SavedFile::flush() {
    if (!m_buffer.empty())
        writeAndCompare(m_bufferStart, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

// Each piece is read back as soon as it is written, while its bytes are still in the
// processor's cache: the page cache serves this read and any later one alike, so a second pass
// over the whole file after the sync would see nothing more, at the cost of reading it all
// again.
void SavedFile::writeAndCompare(std::int64_t position, const char* bytes, std::size_t n) {
    writeAllAt(m_handle, position, bytes, n, m_named);
    for (std::size_t at = 0; at < n;) {
        const std::size_t want = std::min(n - at, kGathered);
        if (!readExactly(m_handle, position + std::int64_t(at), m_readBackBuffer, want) ||
            std::memcmp(m_readBackBuffer.data(), bytes + at, want) != 0)
            m_same = false;
        at += want;
    }
    noteWritten(position, position + std::int64_t(n));
    tell(static_cast<std::int64_t>(n));
}

void SavedFile::reportTo(std::function<void(std::int64_t, std::int64_t)> progress,
                         std::int64_t total) {
    m_progress = std::move(progress);
    m_total = total;
}

void SavedFile::tell(std::int64_t written) {
    m_done += written;
    if (m_progress)
        m_progress(m_done, m_total);
}

void SavedFile::noteWritten(std::int64_t start, std::int64_t stop) {
    if (!m_written.empty() && m_written.back().second == start)
        m_written.back().second = stop;
    else
        m_written.emplace_back(start, stop);
}

} // namespace qb
