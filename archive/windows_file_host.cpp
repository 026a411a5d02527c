// The host system's file calls on Windows. Paths arrive as UTF-8 and go to the system as UTF-16;
// failures carry the system's own error codes, which the program's codes were taken from.

#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/names.h"
#include "archive/program_host.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qb {

namespace {

// ReadFile and WriteFile count in 32 bits; larger requests go in pieces of this size.
constexpr std::size_t kPiece = std::size_t(1) << 24;

int ioCode(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        // The same text as the short write the checked file reports for a full disk.
        return io::DiskFull;
    default:
        return static_cast<int>(error);
    }
}

int lastCode() {
    return ioCode(::GetLastError());
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty())
        return true;
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), wide.data(), length) == length;
}

// The folder part of a path, separator or drive colon included, so that a name appended to it
// lands beside the path's file ("" for a bare name).
std::string folderPrefixOf(const std::string& path) {
    const auto cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// UTF-16 to UTF-8.
std::string narrow(const wchar_t* wide) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back(); // the terminating zero
    return text;
}

// A device the system reaches by its bare name (NUL, COM1, CONIN$ ...) in any folder. Opening
// one can have effects of its own, such as a serial port's lines changing, so it is refused
// before it is opened.
bool namesADevice(const std::string& path) {
    const std::string name = path.substr(folderPrefixOf(path).size());
    if (isReservedDeviceName(name))
        return true;
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper == "CONIN$" || upper == "CONOUT$" || upper == "CLOCK$";
}

bool identityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    identity = {info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

// Windows' locks stop reads and writes in their range, also the holder's own under a shared
// one; so the lock covers one byte far past any archive's end, which nobody reads or writes,
// and stays a lock among the programs that ask for it, as on POSIX systems.
constexpr DWORD kLockAtHigh = 0x40000000;

class WindowsFileHost final : public FileHost {
public:
    int open(const std::string& path, Access access, Handle& handle) override {
        std::wstring wide;
        if (!widen(path, wide))
            return ERROR_INVALID_NAME;
        if (namesADevice(path))
            return io::AccessDenied;
        const bool writing = access != Access::ReadOnly;
        const bool noLinks = access == Access::ReadWriteNoLinks;
        const DWORD rights = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        // Reading and writing are shared with other openers; so is renaming and removing, as
        // on POSIX systems, so that an archive open here can still be replaced by a rebuilt one.
        // Without links, a link at the name is opened itself and then refused below.
        HANDLE file = ::CreateFileW(
            wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
            nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return lastCode();
        // A pipe or console could block a read forever or has no length. A folder never gets
        // here: without backup semantics the system refuses to open it.
        if (::GetFileType(file) != FILE_TYPE_DISK) {
            ::CloseHandle(file);
            return io::AccessDenied;
        }
        // The read-only attribute stops every user on Windows; Wine running as root lets the
        // open through, so it is checked here as well.
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = ::GetFileInformationByHandle(file, &info) != 0;
        if ((writing && known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) ||
            (noLinks && (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                         info.nNumberOfLinks > 1))) {
            ::CloseHandle(file);
            return io::AccessDenied;
        }
        handle = keep(file);
        return 0;
    }

    int readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
               std::size_t& done) override {
        HANDLE file = find(handle);
        if (!seekTo(file, position))
            return lastCode();
        DWORD got = 0;
        // At the end of the file a read succeeds with nothing read.
        if (!::ReadFile(file, buffer, static_cast<DWORD>(std::min(n, kPiece)), &got, nullptr))
            return lastCode();
        done = got;
        return 0;
    }

    int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                std::size_t& done) override {
        HANDLE file = find(handle);
        if (!seekTo(file, position))
            return lastCode();
        DWORD put = 0;
        if (!::WriteFile(file, buffer, static_cast<DWORD>(std::min(n, kPiece)), &put, nullptr))
            return lastCode();
        done = put;
        return 0;
    }

    int size(Handle handle, std::int64_t& size) override {
        LARGE_INTEGER length;
        if (!::GetFileSizeEx(find(handle), &length))
            return lastCode();
        size = length.QuadPart;
        return 0;
    }

    // Windows has no call that copies between two open files at given positions; the caller
    // copies itself.
    int copyRange(Handle, std::int64_t, Handle, std::int64_t, std::size_t,
                  std::size_t& done) override {
        done = 0;
        return 0;
    }

    int truncate(Handle handle, std::int64_t size) override {
        HANDLE file = find(handle);
        return seekTo(file, size) && ::SetEndOfFile(file) ? 0 : lastCode();
    }

    int sync(Handle handle) override { return ::FlushFileBuffers(find(handle)) ? 0 : lastCode(); }

    int close(Handle handle) override {
        HANDLE file = forget(handle);
        return file == INVALID_HANDLE_VALUE || ::CloseHandle(file) ? 0 : lastCode();
    }

    // A folder is held by its path: the saves into it go by path, as any other save.
    int openFolder(const std::string& path, Handle& folder) override {
        std::wstring wide;
        if (!widen(path, wide))
            return ERROR_INVALID_NAME;
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return lastCode();
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ERROR_DIRECTORY;
        // No handle stands behind it: any value but kNoFolder says the folder was there.
        folder = 0;
        return 0;
    }

    void closeFolder(Handle /*folder*/) override {}

    int createTemporary(const std::string& target, Handle& handle, std::string& temporaryPath,
                        const TemporaryPlace& /*place*/) override {
        // Windows cannot name a file made without a name, so the temporary file has one from
        // the start; publish gives it the target's name or removes it. A held folder is only
        // its path, which target holds already.
        HANDLE file = INVALID_HANDLE_VALUE;
        const int code = createBeside(target, FILE_ATTRIBUTE_NORMAL, file, temporaryPath);
        if (code == 0)
            handle = keep(file);
        return code;
    }

    int publish(Handle handle, const std::string& temporaryPath,
                const std::string& target) override {
        return moveClosed(
            handle, temporaryPath, target, [](const std::wstring& source, const std::wstring& to) {
                const DWORD attributes = ::GetFileAttributesW(to.c_str());
                // A new file: moved into place, returning once the move is on disk.
                if (attributes == INVALID_FILE_ATTRIBUTES)
                    return ::MoveFileExW(source.c_str(), to.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                               ? 0
                               : lastCode();
                // A read-only file is the user's word that it must not change. A link here was
                // put in since the target was looked at (a save is given the file a link leads
                // to): what it leads to is not replaced.
                if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_REPARSE_POINT))
                    return io::AccessDenied;
                // ReplaceFileW keeps the replaced file's attributes, security and
                // streams. When it fails without a backup name, the replaced file
                // still has its own name.
                return ::ReplaceFileW(to.c_str(), source.c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                           ? 0
                           : lastCode();
            });
    }

    // MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses an existing target in the same call
    // that moves.
    int publishNew(Handle handle, const std::string& temporaryPath,
                   const std::string& target) override {
        return moveClosed(handle, temporaryPath, target,
                          [](const std::wstring& source, const std::wstring& to) {
                              if (::MoveFileExW(source.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
                                  return 0;
                              const DWORD error = ::GetLastError();
                              return error == ERROR_ALREADY_EXISTS ? io::FileExists : ioCode(error);
                          });
    }

    // The moves above write through, and NTFS keeps its folders' changes in its journal; the
    // folder's own buffers are flushed as well where the system lets a folder be opened for it.
    int syncFolder(const std::string& path) override {
        std::wstring wide;
        if (!widen(folderPrefixOf(path) + ".", wide))
            return ERROR_INVALID_NAME;
        HANDLE folder = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // Refused for a folder by some file systems and users: then the journal is all there is.
        if (folder == INVALID_HANDLE_VALUE)
            return 0;
        const bool flushed = ::FlushFileBuffers(folder) != 0;
        const DWORD error = flushed ? ERROR_SUCCESS : ::GetLastError();
        ::CloseHandle(folder);
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
                       error == ERROR_INVALID_PARAMETER
                   ? 0
                   : ioCode(error);
    }

    int remove(const std::string& path) override {
        std::wstring wide;
        if (!widen(path, wide))
            return ERROR_INVALID_NAME;
        return ::DeleteFileW(wide.c_str()) ? 0 : lastCode();
    }

    int link(const std::string& existing, const std::string& newPath) override {
        std::wstring from, to;
        if (!widen(existing, from) || !widen(newPath, to))
            return ERROR_INVALID_NAME;
        return ::CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? 0 : lastCode();
    }

    int inspectTarget(const std::string& path, SaveTarget& target) override {
        target = SaveTarget{SaveTarget::Kind::Nothing, path, false, false};
        std::wstring wide;
        if (!widen(path, wide))
            return ERROR_INVALID_NAME;
        if (namesADevice(path)) {
            target.kind = SaveTarget::Kind::Other;
            return 0;
        }
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            // Nothing there; a missing folder is reported when the file is made.
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                                  : ioCode(error);
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            target.kind = SaveTarget::Kind::Other;
            return 0;
        }
        // Opened without access, to learn what the file is; a link is followed to its file.
        HANDLE file =
            ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // A link that leads nowhere is not saved through.
            target.kind = SaveTarget::Kind::Other;
            return 0;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = ::GetFileInformationByHandle(file, &info) != 0;
        const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            target.path = finalPathOf(file, path);
        ::CloseHandle(file);
        if (!known || !disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            target.kind = SaveTarget::Kind::Other;
            return 0;
        }
        target.kind = SaveTarget::Kind::Regular;
        target.writable = !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        target.otherLinks = info.nNumberOfLinks > 1;
        // A new file in its place would part it from its other hard links.
        target.keepInPlace = info.nNumberOfLinks > 1;
        return 0;
    }

    // The same file has the same volume serial number and file index, whatever name, link or
    // letter case leads to it.
    bool isSameFile(Handle handle, const std::string& path) override {
        std::wstring wide;
        if (!widen(path, wide) || wide.empty())
            return false;
        HANDLE named =
            ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (named == INVALID_HANDLE_VALUE)
            return false;
        FileIdentity open, other;
        const bool same =
            identityOf(find(handle), open) && identityOf(named, other) && open == other;
        ::CloseHandle(named);
        return same;
    }

    int lock(Handle handle, Lock kind) override {
        HANDLE file = find(handle);
        if (file == INVALID_HANDLE_VALUE)
            return ERROR_INVALID_HANDLE;
        // No lock changes kind in place: the one held goes first, and comes back when the
        // other kind cannot be had.
        const auto take = [file](Lock which) {
            OVERLAPPED at{};
            at.OffsetHigh = kLockAtHigh;
            const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                                (which == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
            return ::LockFileEx(file, flags, 0, 1, 0, &at) != 0;
        };
        OVERLAPPED at{};
        at.OffsetHigh = kLockAtHigh;
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto held = m_locks.find(handle);
        if (held != m_locks.end()) {
            if (held->second == kind)
                return 0;
            ::UnlockFileEx(file, 0, 1, 0, &at);
        }
        if (take(kind)) {
            m_locks[handle] = kind;
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (held != m_locks.end() && !take(held->second))
            m_locks.erase(held);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? io::InUse
                                                                          : ioCode(error);
    }

    int identityAt(const std::string& path, FileIdentity& identity) override {
        std::wstring wide;
        if (!widen(path, wide) || wide.empty())
            return ERROR_INVALID_NAME;
        HANDLE named =
            ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (named == INVALID_HANDLE_VALUE)
            return lastCode();
        const int code = identityOf(named, identity) ? 0 : lastCode();
        ::CloseHandle(named);
        return code;
    }

    int stamp(Handle handle, FileStamp& stamp) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(find(handle), &info))
            return lastCode();
        stamp.volume = info.dwVolumeSerialNumber;
        stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        stamp.length = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) |
                                                 info.nFileSizeLow);
        // NTFS sets the last-write time again when a handle that wrote is closed, so the time
        // seen before a new file is published is not the one it keeps.
        stamp.written = 0;
        return 0;
    }

    // In FILETIME's 100-nanosecond steps. A time set on a handle stays when it is closed.
    int writtenTime(Handle handle, std::int64_t& time) override {
        FILETIME written{};
        if (!::GetFileTime(find(handle), nullptr, nullptr, &written))
            return lastCode();
        time = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                         written.dwLowDateTime);
        return 0;
    }

    int setWrittenTime(Handle handle, std::int64_t time) override {
        FILETIME written{};
        written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time));
        written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
        return ::SetFileTime(find(handle), nullptr, nullptr, &written) ? 0 : lastCode();
    }

private:
    static bool seekTo(HANDLE file, std::int64_t position) {
        LARGE_INTEGER at;
        at.QuadPart = position;
        return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
    }

    // Closes the temporary file, then lets move give it target's name; whatever fails, the
    // temporary file is removed.
    template <class Move>
    int moveClosed(Handle handle, const std::string& temporaryPath, const std::string& target,
                   Move move) {
        std::wstring source, to;
        const bool named = widen(temporaryPath, source) && widen(target, to);
        int code = close(handle);
        if (code == 0)
            code = named ? move(source, to) : ERROR_INVALID_NAME;
        if (code != 0 && !source.empty())
            ::DeleteFileW(source.c_str());
        return code;
    }

    // A new file with a name of its own in the folder of beside, open for reading and writing.
    static int createBeside(const std::string& beside, DWORD flags, HANDLE& file,
                            std::string& path) {
        static std::atomic<unsigned> counter{0};
        const std::string prefix = folderPrefixOf(beside);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const unsigned long long tag =
                (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                (::GetTickCount64() << 8) ^ counter.fetch_add(1);
            char name[40];
            std::snprintf(name, sizeof name, ".quellbrand-%012llx", tag & 0xFFFFFFFFFFFFull);
            std::wstring wide;
            if (!widen(prefix + name, wide))
                return ERROR_INVALID_NAME;
            file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, flags, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                path = prefix + name;
                return 0;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS)
                return lastCode();
        }
        return ERROR_FILE_EXISTS;
    }

    // Where an open file really is, links resolved; fallback when the system cannot say.
    static std::string finalPathOf(HANDLE file, const std::string& fallback) {
        std::wstring wide(MAX_PATH, L'\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            const DWORD length = ::GetFinalPathNameByHandleW(
                file, wide.data(), static_cast<DWORD>(wide.size()), FILE_NAME_NORMALIZED);
            if (length == 0)
                return fallback;
            if (length < wide.size()) {
                wide.resize(length);
                return narrow(wide.c_str());
            }
            wide.resize(length + 1);
        }
        return fallback;
    }

    // The interface's handles are small numbers; the system's live in this table.
    Handle keep(HANDLE file) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto slot = std::find(m_files.begin(), m_files.end(), INVALID_HANDLE_VALUE);
        if (slot != m_files.end()) {
            *slot = file;
            return static_cast<Handle>(slot - m_files.begin());
        }
        m_files.push_back(file);
        return static_cast<Handle>(m_files.size() - 1);
    }

    HANDLE find(Handle handle) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return handle >= 0 && static_cast<std::size_t>(handle) < m_files.size()
                   ? m_files[static_cast<std::size_t>(handle)]
                   : INVALID_HANDLE_VALUE;
    }

    HANDLE forget(Handle handle) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (handle < 0 || static_cast<std::size_t>(handle) >= m_files.size())
            return INVALID_HANDLE_VALUE;
        m_locks.erase(handle);
        return std::exchange(m_files[static_cast<std::size_t>(handle)], INVALID_HANDLE_VALUE);
    }

    std::mutex m_mutex;
    std::vector<HANDLE> m_files;
    std::map<Handle, Lock> m_locks; // the kind each handle holds, as no call tells it
};

} // namespace

FileHost& systemFileHost() {
    static WindowsFileHost host;
    return host;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

namespace {
UINT consoleCodePage = 0;
void restoreConsoleCodePage() {
    ::SetConsoleOutputCP(consoleCodePage);
}
} // namespace

void prepareStandardStreams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    if (isTerminal(1) || isTerminal(2)) {
        // The console shows UTF-8 while the program runs and gets its own code page back after.
        consoleCodePage = ::GetConsoleOutputCP();
        if (consoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit(restoreConsoleCodePage);
        HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (::GetConsoleMode(error, &mode))
            ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

// A gone reader fails the write there already; no signal ends the program.
void keepRunningOnBrokenPipe() {}

bool isTerminal(int stream) {
    const HANDLE handle = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

bool foldsCase(const std::string&) {
    return true;
}

int standardOutputError() {
    if (errno == EBADF)
        return io::NotOpen;
    // The C library keeps the system's own error of the write it failed beside errno.
    const int code = ioCode(static_cast<DWORD>(_doserrno));
    return code != 0 ? code : io::DiskFull;
}

} // namespace qb
