#pragma once
// Checked file access: a file variable whose every operation is checked at once, a failure
// raised as IoError; and a file saved whole, so that a failure leaves the old file as it was.

#include "archive/file_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qb {

// Told the number of bytes copied so far, after each piece of a copy.
using CopyProgress = std::function<void(std::int64_t copied)>;

// Copies n bytes from one open file at fromPosition to another at toPosition: by the host's
// file-to-file copy while it takes it, where the two positions lie alike within a 4 KiB page or
// the bytes go past the target's end, else in bounded pieces through memory. Fewer than n bytes
// at the source fail with code 100, a write that takes nothing with 101.
void copyFileBytes(FileHost::Handle from, std::int64_t fromPosition, FileHost::Handle to,
                   std::int64_t toPosition, std::int64_t n, const CopyProgress& progress = {});

// Reads up to n bytes at position, fewer only where the file ends; a failure is about subject.
std::size_t readUpTo(FileHost::Handle handle, std::int64_t position, char* out, std::size_t n,
                     const std::string& subject = {});

// Writes all n bytes at position or fails; a host that takes fewer without an error is out of
// room ("Disk full"). A failure is about subject.
void writeAllAt(FileHost::Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                const std::string& subject = {});

class CheckedFile;

// Reads n bytes at offset in pieces of at most 1 MiB, handing each to sink(data, size).
template <typename Sink>
void readInPieces(CheckedFile& file, std::int64_t offset, std::int64_t n, Sink&& sink);

class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // No I/O. The variable becomes closed; a handle it still held is released without a check,
    // so a file bound again is never left open behind the program's back.
    void bind(const std::string& path);
    // No I/O that can fail: the variable becomes closed and a handle it held is let go unchecked.
    // The path stays bound.
    void release();
    // An existing file for reading and writing, position 0; never creates one.
    void open();
    // The same for reading only.
    void openForReading();
    // Reads exactly n bytes at the position and moves past them; fewer there: code 100.
    void read(void* buffer, std::size_t n) {
        // A table is read a field at a time, nearly always from what was read ahead.
        if (const char* ahead = takeAhead(n))
            std::memcpy(buffer, ahead, n);
        else
            readPieces(buffer, n);
    }
    // The same when all n bytes are in what was read ahead, without a copy: where they stand,
    // valid until the next call. Otherwise nullptr, and nothing read.
    const char* takeAhead(std::size_t n) {
        if (static_cast<std::size_t>(m_aheadEnd - m_ahead) < n)
            return nullptr;
        // Nothing is ahead of a closed file: then this is nullptr, whatever n is.
        const char* at = m_ahead;
        m_ahead += n;
        return at;
    }
    // Writes exactly n bytes at the position, growing the file as needed; fewer: code 101.
    void write(const void* buffer, std::size_t n);
    // A byte offset from the start; past the end is allowed, a negative one fails.
    void seek(std::int64_t position);
    std::int64_t size();
    // The variable is closed afterwards, whether or not the host reports a failure.
    void close();
    // Copies n bytes from the position to another open file at toPosition (see copyFileBytes)
    // and moves past them.
    void copyTo(FileHost::Handle to, std::int64_t toPosition, std::int64_t n,
                const CopyProgress& progress = {});

    bool isOpen() const { return m_open; }
    std::int64_t position() const { return m_position - (m_aheadEnd - m_ahead); }
    const std::string& path() const { return m_path; }
    FileHost::Handle handle() const { return m_handle; }

private:
    void openWith(Access access);
    void requireOpen() const;
    void readPieces(void* buffer, std::size_t n);
    void dropAhead() {
        m_position = position();
        m_ahead = nullptr;
        m_aheadEnd = nullptr;
    }

    std::string m_path;
    bool m_open = false;
    FileHost::Handle m_handle = -1;
    // Read-ahead, so that a table read 4 and 12 bytes at a time costs no call per field: the
    // bytes from the position on stand from m_ahead to m_aheadEnd, in m_buffer, and m_position
    // is where they end. Taking bytes moves m_ahead alone, so that a long table's loop writes
    // one field per record here. A seek or a write drops them.
    std::int64_t m_position = 0;
    std::vector<char> m_buffer;
    const char* m_ahead = nullptr;
    const char* m_aheadEnd = nullptr;
};

template <typename Sink>
void readInPieces(CheckedFile& file, std::int64_t offset, std::int64_t n, Sink&& sink) {
    constexpr std::int64_t kPiece = 1024 * 1024;
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(n, kPiece)));
    file.seek(offset);
    while (n > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(n, kPiece));
        file.read(piece.data(), take);
        sink(piece.data(), take);
        n -= static_cast<std::int64_t>(take);
    }
}

// A file saved whole, the way a careful editor saves: where nothing stands at the target, the
// bytes go to a temporary file that takes the target's name only on commit. An existing regular
// file is refused when it may not be written, replaced the same way when a new file can stand
// in for it, and otherwise written in place, so that its other links, owner and group stay; a
// symbolic link is followed and stays a link. Anything else at the target is refused with
// "File access denied". An existing file's new bytes, and the name of a file put in its place,
// are made durable before commit returns; a new file is not waited for. Destroyed without
// commit, nothing of the save is left but a file written in place, as far as it got.
// With Overwrite::Refused, anything at the target, a symbolic link included, is refused with
// io::FileExists, up front and again at commit, so another program's file made meanwhile stays.
// With Overwrite::NoLinks, an existing file is replaced only where it stands at the target's
// name itself with no other hard links: a symbolic link or a file of several links there is
// refused, saying which, and nothing is ever written where a link swapped in meanwhile leads
// (a file written in place is opened without following one and checked on its handle; a new
// file takes the name in the folder it was made in, replacing a link there, not following it).
enum class Overwrite { Allowed, Refused, NoLinks };

// How a save puts the new bytes in the target's place.
enum class SaveStrategy {
    // As the target allows, by the policy above: a temporary file that takes the target's name
    // by one rename where a new file can stand in for the one there, else the file written
    // directly in place.
    ByTarget,
    // Always the temporary file and the rename, for a target that is a path behind its links
    // already and must never be half written (a rebuilt archive, an undo file, a record). The
    // target is not looked at first, and making the new name durable is the caller's.
    AtomicRename,
    // Only a new file, with Overwrite::Refused: the temporary file takes the name at commit
    // where nothing stands there by then, io::FileExists otherwise, and nothing is looked at
    // first. For many small files (extract --all), where the look costs more than the bytes
    // it could spare writing.
    NewFile,
};

// With ReadBack::Yes, every byte is read back as it is written (writes at nearby positions
// gathered into large ones for it) and matches tells whether the file is what was written.
enum class ReadBack { No, Yes };

class SavedFile {
public:
    // folder: one of many saves into one folder, which FileHost::openFolder holds and which
    // target's path names; the new file is made and named in it.
    explicit SavedFile(const std::string& target, Overwrite overwrite = Overwrite::Allowed,
                       SaveStrategy strategy = SaveStrategy::ByTarget,
                       ReadBack readBack = ReadBack::No,
                       FileHost::Handle folder = FileHost::kNoFolder);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    // Appends n bytes.
    void write(const void* buffer, std::size_t n);
    // Appends n bytes from source's position.
    void copyFrom(CheckedFile& source, std::int64_t n, const CopyProgress& progress = {});
    // Writes at position.
    void writeAt(std::int64_t position, const void* data, std::size_t n);
    // n bytes of another open file at position, by the host's file-to-file copy where it takes
    // it; with ReadBack::Yes each part is compared with the source read again.
    void copyAt(FileHost::Handle from, std::int64_t fromPosition, std::int64_t position,
                std::int64_t n);
    // Starts writing n bytes at position to the disk, so that finish has less to wait for.
    void startWriting(std::int64_t position, std::int64_t n);
    // Makes the bytes written so far durable.
    void finish();
    // ReadBack::Yes: whether the file is exactly length bytes, each written once and read back
    // as written.
    bool matches(std::int64_t length);
    // The file as written so far: what stays of it once it is committed.
    FileStamp stamp();
    // Puts the file in the target's place.
    void commit();
    // progress hears the bytes written so far against total, as they reach the file.
    void reportTo(std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t total);

private:
    void tell(std::int64_t written);
    void discard();
    void flush();
    void writeAndCompare(std::int64_t position, const char* bytes, std::size_t n);
    void noteWritten(std::int64_t start, std::int64_t stop);

    std::string m_named;     // the target as given, which a failure names
    std::string m_target;    // the file the bytes go to, behind any link
    std::string m_temporary; // empty for an unnamed temporary file, or when writing in place
    FileHost::Handle m_handle = -1;
    bool m_open = false;
    std::int64_t m_position = 0; // where the next append goes
    bool m_replacing = false;    // ByTarget over an existing file: its new bytes and name synced
    bool m_inPlace = false;
    bool m_synced = false;
    Overwrite m_overwrite = Overwrite::Allowed;
    SaveStrategy m_strategy = SaveStrategy::ByTarget;
    bool m_readBack = false;
    // ReadBack::Yes: the writes gathered, what was read back, and the ranges written.
    std::vector<char> m_buffer;
    std::int64_t m_bufferStart = 0;
    std::vector<char> m_readBackBuffer;
    bool m_same = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_written; // merged when adjoining
    std::function<void(std::int64_t, std::int64_t)> m_progress;
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;
};

} // namespace qb
