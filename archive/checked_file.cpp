#include "archive/checked_file.h"

#include "archive/failure.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

void check(int code) {
    if (code != 0)
        throw IoError(code);
}

// Writes all n bytes or fails; a host that takes fewer without an error is out of room.
void writeAll(FileHost::Handle handle, std::int64_t position, const char* data, std::size_t n) {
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

} // namespace

CheckedFile::~CheckedFile() {
    release();
}

void CheckedFile::release() {
    if (m_open)
        fileHost().close(m_handle);
    m_open = false;
    m_handle = -1;
    m_bufferLength = 0;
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

std::size_t CheckedFile::readFromHost(char* out, std::size_t n) {
    std::size_t total = 0;
    while (total < n) {
        std::size_t done = 0;
        check(fileHost().readAt(m_handle, m_position + static_cast<std::int64_t>(total),
                                out + total, n - total, done));
        if (done == 0)
            break;
        total += done;
    }
    return total;
}

void CheckedFile::read(void* buffer, std::size_t n) {
    requireOpen();
    char* out = static_cast<char*>(buffer);
    while (n > 0) {
        const std::int64_t inBuffer = m_position - m_bufferStart;
        if (m_bufferLength > 0 && inBuffer >= 0 &&
            inBuffer < static_cast<std::int64_t>(m_bufferLength)) {
            const std::size_t take =
                std::min(n, m_bufferLength - static_cast<std::size_t>(inBuffer));
            std::memcpy(out, m_buffer.data() + inBuffer, take);
            out += take;
            n -= take;
            m_position += static_cast<std::int64_t>(take);
            continue;
        }
        if (n >= kReadAhead) {
            // Large reads go straight to the caller's memory.
            const std::size_t got = readFromHost(out, n);
            m_position += static_cast<std::int64_t>(got);
            if (got < n)
                throw IoError(io::ReadBeyondEnd);
            return;
        }
        m_buffer.resize(kReadAhead);
        m_bufferLength = 0;
        m_bufferStart = m_position;
        m_bufferLength = readFromHost(m_buffer.data(), kReadAhead);
        if (m_bufferLength == 0)
            throw IoError(io::ReadBeyondEnd);
    }
}

void CheckedFile::write(const void* buffer, std::size_t n) {
    requireOpen();
    m_bufferLength = 0;
    writeAll(m_handle, m_position, static_cast<const char*>(buffer), n);
    m_position += static_cast<std::int64_t>(n);
}

void CheckedFile::seek(std::int64_t position) {
    requireOpen();
    if (position < 0)
        throw IoError(io::NegativeSeek);
    // What was read ahead may be stale by now: others may write the file too.
    m_bufferLength = 0;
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
    m_bufferLength = 0;
    check(fileHost().close(m_handle));
}

SavedFile::SavedFile(const std::string& target, Overwrite overwrite)
    : m_target(target), m_replacing(fileHost().exists(target)), m_overwrite(overwrite) {
    check(fileHost().createTemporary(target, m_handle, m_temporary));
}

SavedFile::~SavedFile() {
    discard();
}

void SavedFile::discard() {
    if (m_temporary.empty())
        return;
    fileHost().close(m_handle);
    fileHost().remove(m_temporary);
    m_temporary.clear();
}

void SavedFile::write(const void* buffer, std::size_t n) {
    writeAll(m_handle, m_position, static_cast<const char*>(buffer), n);
    m_position += static_cast<std::int64_t>(n);
}

void SavedFile::commit() {
    if (m_replacing)
        check(fileHost().sync(m_handle));
    const int closed = fileHost().close(m_handle);
    if (closed != 0) {
        fileHost().remove(m_temporary);
        m_temporary.clear();
        throw IoError(closed);
    }
    const int moved = m_overwrite == Overwrite::Allowed
                          ? fileHost().rename(m_temporary, m_target)
                          : fileHost().renameNoReplace(m_temporary, m_target);
    if (moved != 0) {
        fileHost().remove(m_temporary);
        m_temporary.clear();
        throw IoError(moved);
    }
    m_temporary.clear();
}

} // namespace qb
