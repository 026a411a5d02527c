#pragma once
// Checked file access: a file variable whose every operation is checked at once, a failure
// raised as IoError; and a file saved whole, so that a failure leaves the old file as it was.

#include "archive/file_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // No I/O. The variable becomes closed; a handle it still held is released without a check,
    // so a file bound again is never left open behind the program's back.
    void bind(const std::string& path);
    // An existing file for reading and writing, position 0; never creates one.
    void open();
    // The same for reading only.
    void openForReading();
    // Reads exactly n bytes at the position and moves past them; fewer there: code 100.
    void read(void* buffer, std::size_t n);
    // Writes exactly n bytes at the position, growing the file as needed; fewer: code 101.
    void write(const void* buffer, std::size_t n);
    // A byte offset from the start; past the end is allowed, a negative one fails.
    void seek(std::int64_t position);
    std::int64_t size();
    void close();

    bool isOpen() const { return m_open; }
    std::int64_t position() const { return m_position; }
    const std::string& path() const { return m_path; }
    FileHost::Handle handle() const { return m_handle; }

private:
    void openWith(Access access);
    void requireOpen() const;
    void release();
    std::size_t readFromHost(char* out, std::size_t n);

    std::string m_path;
    bool m_open = false;
    FileHost::Handle m_handle = -1;
    std::int64_t m_position = 0;
    // Read-ahead, so that a table read 4 and 12 bytes at a time costs no call per field. A seek
    // or a write drops it.
    std::vector<char> m_buffer;
    std::int64_t m_bufferStart = 0;
    std::size_t m_bufferLength = 0;
};

// A file written whole: the bytes go to a temporary file beside the target, which replaces the
// target only on commit. Destroyed without commit, it removes the temporary file. When the
// target already exists, the new bytes are made durable before they take its place, so a crash
// can never leave the old file lost and the new one empty; a new file is not waited for.
// With Overwrite::Refused the commit fails with io::FileExists when the target exists by then.
enum class Overwrite { Allowed, Refused };

class SavedFile {
public:
    explicit SavedFile(const std::string& target, Overwrite overwrite = Overwrite::Allowed);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    void write(const void* buffer, std::size_t n);
    void commit();

private:
    void discard();

    std::string m_target;
    std::string m_temporary;
    FileHost::Handle m_handle = -1;
    std::int64_t m_position = 0;
    bool m_replacing = false;
    Overwrite m_overwrite = Overwrite::Allowed;
};

} // namespace qb
