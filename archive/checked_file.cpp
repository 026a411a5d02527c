#include "archive/checked_file.h"

#include "archive/change_lock.h"
#include "archive/failure.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kCopyPiece = 1024 * 1024;
// The kernel's copy needs no memory of ours; bigger pieces cost fewer calls.
constexpr std::size_t kHostCopyPiece = 16 * 1024 * 1024;
// The kernel's copy moves whole pages of the cache, and shares blocks only where both files
// are at the same place within one. Where they are not, every page goes over in two parts:
// on ext4 a 1 GiB entry at offset 40 took 1.04 to 1.7 times as long that way as through our own
// memory, cold or warm, synced or not (0.8 only warm and unsynced), and on tmpfs as long.
constexpr std::int64_t kPageSize = 4096;

void check(int code) {
    if (code != 0)
        throw IoError(code);
}

// Reads up to n bytes, fewer only where the file ends.
std::size_t readUpTo(FileHost::Handle handle, std::int64_t position, char* out, std::size_t n) {
    std::size_t total = 0;
    while (total < n) {
        std::size_t done = 0;
        check(fileHost().readAt(handle, position + static_cast<std::int64_t>(total), out + total,
                                n - total, done));
        if (done == 0)
            break;
        total += done;
    }
    return total;
}

} // namespace

void writeAllAt(FileHost::Handle handle, std::int64_t position, const void* buffer, std::size_t n) {
    const char* data = static_cast<const char*>(buffer);
    while (n > 0) {
        std::size_t done = 0;
        check(fileHost().writeAt(handle, position, data, n, done));
        if (done == 0)
            throw IoError(io::DiskFull);
        position += static_cast<std::int64_t>(done);
        data += done;
        n -= done;
    }
}

void copyFileBytes(FileHost::Handle from, std::int64_t fromPosition, FileHost::Handle to,
                   std::int64_t toPosition, std::int64_t n, const CopyProgress& progress) {
    std::int64_t copied = 0;
    bool byHost = (fromPosition - toPosition) % kPageSize == 0;
    std::vector<char> piece;
    while (copied < n) {
        const std::int64_t left = n - copied;
        std::size_t done = 0;
        if (byHost) {
            check(fileHost().copyRange(from, fromPosition + copied, to, toPosition + copied,
                                       static_cast<std::size_t>(std::min<std::int64_t>(
                                           left, static_cast<std::int64_t>(kHostCopyPiece))),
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
    if (m_open)
        fileHost().close(m_handle);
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
    check(fileHost().open(m_path, access, handle));
    m_handle = handle;
    m_open = true;
    m_position = 0;
}

void CheckedFile::requireOpen() const {
    if (!m_open)
        throw IoError(io::NotOpen);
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
            const std::size_t got = readUpTo(m_handle, m_position, out, n);
            m_position += static_cast<std::int64_t>(got);
            if (got < n)
                throw IoError(io::ReadBeyondEnd);
            return;
        }
        dropAhead();
        m_buffer.resize(kReadAhead);
        const std::size_t got = readUpTo(m_handle, m_position, m_buffer.data(), kReadAhead);
        if (got == 0)
            throw IoError(io::ReadBeyondEnd);
        m_ahead = m_buffer.data();
        m_aheadEnd = m_ahead + got;
        m_position += static_cast<std::int64_t>(got);
    }
}

void CheckedFile::write(const void* buffer, std::size_t n) {
    requireOpen();
    dropAhead();
    writeAllAt(m_handle, m_position, buffer, n);
    m_position += static_cast<std::int64_t>(n);
}

void CheckedFile::seek(std::int64_t position) {
    requireOpen();
    if (position < 0)
        throw IoError(io::NegativeSeek);
    // What was read ahead may be stale by now: others may write the file too.
    dropAhead();
    m_position = position;
}

std::int64_t CheckedFile::size() {
    requireOpen();
    std::int64_t length = 0;
    check(fileHost().size(m_handle, length));
    return length;
}

void CheckedFile::close() {
    requireOpen();
    m_open = false;
    dropAhead();
    check(fileHost().close(m_handle));
}

void CheckedFile::copyTo(FileHost::Handle to, std::int64_t toPosition, std::int64_t n,
                         const CopyProgress& progress) {
    requireOpen();
    dropAhead();
    copyFileBytes(m_handle, m_position, to, toPosition, n, progress);
    m_position += n;
}

SavedFile::SavedFile(const std::string& target, Overwrite overwrite) : m_overwrite(overwrite) {
    SaveTarget found;
    check(fileHost().inspectTarget(target, found));
    if (overwrite == Overwrite::Refused &&
        (found.kind != SaveTarget::Kind::Nothing || found.path != target))
        throw IoError(io::FileExists);
    if (overwrite == Overwrite::NoLinks && found.path != target)
        throw Failure("A symbolic link; not replaced");
    if (overwrite == Overwrite::NoLinks && found.kind == SaveTarget::Kind::Regular &&
        found.otherLinks)
        throw Failure("A file with other hard links; not replaced");
    if (found.kind == SaveTarget::Kind::Other ||
        (found.kind == SaveTarget::Kind::Regular && !found.writable))
        throw IoError(io::AccessDenied);
    m_target = found.path;
    m_replacing = found.kind == SaveTarget::Kind::Regular;
    m_inPlace = m_replacing && found.keepInPlace;
    if (m_inPlace)
        check(fileHost().open(m_target,
                              overwrite == Overwrite::NoLinks ? Access::ReadWriteNoLinks
                                                              : Access::ReadWrite,
                              m_handle));
    else {
        check(fileHost().createTemporary(m_target, m_handle, m_temporary));
        holdTemporary(m_handle);
    }
    m_open = true;
}

SavedFile::~SavedFile() {
    discard();
}

void SavedFile::discard() {
    if (m_open)
        fileHost().close(m_handle);
    if (!m_temporary.empty())
        fileHost().remove(m_temporary);
    m_open = false;
    m_temporary.clear();
}

void SavedFile::write(const void* buffer, std::size_t n) {
    writeAllAt(m_handle, m_position, buffer, n);
    m_position += static_cast<std::int64_t>(n);
}

void SavedFile::copyFrom(CheckedFile& source, std::int64_t n, const CopyProgress& progress) {
    source.copyTo(m_handle, m_position, n, progress);
    m_position += n;
}

void SavedFile::commit() {
    try {
        // Written in place, the file is emptied only now, down to the new bytes.
        if (m_inPlace)
            check(fileHost().truncate(m_handle, m_position));
        if (m_replacing)
            check(fileHost().sync(m_handle));
        m_open = false;
        if (m_inPlace) {
            check(fileHost().close(m_handle));
        } else {
            const std::string temporary = m_temporary;
            m_temporary.clear(); // the host has it removed, whatever becomes of it
            check(m_overwrite == Overwrite::Refused
                      ? fileHost().publishNew(m_handle, temporary, m_target)
                      : fileHost().publish(m_handle, temporary, m_target));
            // The replaced file's bytes were made durable; its new name must be too. The file
            // has taken its place by now, and a failure here says only that a power cut could
            // still bring the old one back.
            if (m_replacing)
                check(fileHost().syncFolder(m_target));
        }
    } catch (...) {
        discard();
        throw;
    }
}

} // namespace qb
