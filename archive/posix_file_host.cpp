// The host system's file calls on POSIX systems.

#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/program_host.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Host errors onto the program's I/O codes. Errors without a code of their own get 1000 + errno,
// so they never pass for one of the fixed codes.
int ioCode(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
        return io::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return io::InvalidFilename;
    case EMFILE:
    case ENFILE:
        return io::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENXIO:
    case ENODEV:
        return io::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return io::DiskFull;
    default:
        return 1000 + error;
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PosixFileHost final : public FileHost {
public:
    int open(const std::string& path, Access access, Handle& handle) override {
        // O_NONBLOCK: opening a named pipe must not wait for a peer; it is refused below anyway.
        const int flags =
            (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        const int fd = ::open(path.c_str(), flags);
        if (fd < 0)
            return errno == ENOENT && !isFolder(folderOf(path)) ? io::InvalidFilename
                                                                : ioCode(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // A folder, pipe or device could block a read forever or has no length.
            ::close(fd);
            return io::AccessDenied;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        handle = fd;
        return 0;
    }

    int readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
               std::size_t& done) override {
        ssize_t got;
        do
            got = ::pread(handle, buffer, n, position);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return ioCode(errno);
        done = static_cast<std::size_t>(got);
        return 0;
    }

    int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                std::size_t& done) override {
        ssize_t put;
        do
            put = ::pwrite(handle, buffer, n, position);
        while (put < 0 && errno == EINTR);
        if (put < 0)
            return ioCode(errno);
        done = static_cast<std::size_t>(put);
        return 0;
    }

    int size(Handle handle, std::int64_t& size) override {
        struct stat st {};
        if (::fstat(handle, &st) != 0)
            return ioCode(errno);
        size = st.st_size;
        return 0;
    }

    int close(Handle handle) override {
        // On Linux the descriptor is gone even when close reports EINTR; never retry it.
        if (::close(handle) != 0 && errno != EINTR)
            return ioCode(errno);
        return 0;
    }

    int createTemporary(const std::string& target, Handle& handle,
                        std::string& temporaryPath) override {
        std::string name = folderOf(target) + "/.quellbrand-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
        // mkostemp makes the file private; give it the mode the saved file would have had.
        struct stat st {};
        mode_t mode;
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        handle = fd;
        temporaryPath = name;
        return 0;
    }

    int sync(Handle handle) override { return ::fsync(handle) == 0 ? 0 : ioCode(errno); }

    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : ioCode(errno);
    }

    int renameNoReplace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            return io::FileExists;
        if (errno != EINVAL && errno != ENOSYS)
            return ioCode(errno);
        // A file system without the flag: a hard link is refused just as atomically.
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno == EEXIST ? io::FileExists : ioCode(errno);
        ::unlink(from.c_str());
        return 0;
    }

    int remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : ioCode(errno);
    }

    bool exists(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    bool isSameFile(Handle handle, const std::string& path) override {
        struct stat open {
        }, named{};
        return ::fstat(handle, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }
};

} // namespace

FileHost& systemFileHost() {
    static PosixFileHost host;
    return host;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareStandardStreams() {}

bool isTerminal(int stream) {
    return ::isatty(stream) == 1;
}

} // namespace qb
