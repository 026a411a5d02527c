// The host system's file calls on POSIX systems.

#include "archive/posix_file_host.h"

#include "archive/background.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/program_host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <vector>

namespace qb {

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

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Runs a system call again for as long as a signal interrupts it.
template <typename Call> auto retryOnInterrupt(Call&& call) {
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Whether a new file of the program's making could stand in for st: it is st's only link, and
// st's owner and group are the program's own, which a new file gets or can be given.
bool newFileCouldReplace(const struct stat& st) {
    if (st.st_nlink > 1 || st.st_uid != ::geteuid())
        return false;
    if (st.st_gid == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t group : groups)
            if (group == st.st_gid)
                return true;
    return false;
}

// A fresh name for a hidden temporary file in folder.
std::string temporaryName(const std::string& folder) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = folder + "/.quellbrand-";
    for (int i = 0; i < 8; ++i)
        name += digits[random() % (sizeof digits - 1)];
    return name;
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
        const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), flags); });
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
        const ssize_t got = retryOnInterrupt([&] { return ::pread(handle, buffer, n, position); });
        if (got < 0)
            return ioCode(errno);
        done = static_cast<std::size_t>(got);
        return 0;
    }

    int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                std::size_t& done) override {
        const ssize_t put = retryOnInterrupt([&] { return ::pwrite(handle, buffer, n, position); });
        if (put < 0)
            return ioCode(errno);
        done = static_cast<std::size_t>(put);
        return 0;
    }

    int copyRange(Handle from, std::int64_t fromPosition, Handle to, std::int64_t toPosition,
                  std::size_t n, std::size_t& done) override {
        done = 0;
#ifdef __linux__
        off_t in = fromPosition;
        off_t out = toPosition;
        const ssize_t moved =
            retryOnInterrupt([&] { return ::copy_file_range(from, &in, to, &out, n, 0); });
        // Any failure declines: the plain copy that follows meets a real fault again and
        // reports it, while one of this call alone (another file system, an old kernel) is no
        // fault at all.
        if (moved > 0)
            done = static_cast<std::size_t>(moved);
#else
        (void)from, (void)fromPosition, (void)to, (void)toPosition, (void)n;
#endif
        return 0;
    }

    int size(Handle handle, std::int64_t& size) override {
        struct stat st {};
        if (::fstat(handle, &st) != 0)
            return ioCode(errno);
        size = st.st_size;
        return 0;
    }

    int truncate(Handle handle, std::int64_t size) override {
        return retryOnInterrupt([&] { return ::ftruncate(handle, size); }) == 0 ? 0 : ioCode(errno);
    }

    int sync(Handle handle) override {
        return ::fsync(handle) == 0 ? 0 : ioCode(errno);
    }

    int close(Handle handle) override {
        // On Linux the descriptor is gone even when close reports EINTR; never retry it.
        if (::close(handle) != 0 && errno != EINTR)
            return ioCode(errno);
        return 0;
    }

    void closeLater(Handle handle) override {
        runInBackground([handle] { ::close(handle); });
    }

    int inspectTarget(const std::string& path, SaveTarget& target) override {
        // Follow the path's own symbolic links, one by one, so that a link to a file that does
        // not exist yet leads to where that file is to be made.
        std::string at = path;
        for (int hops = 0;; ++hops) {
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    return ioCode(errno);
                target = SaveTarget{SaveTarget::Kind::Nothing, at, false, false};
                return 0;
            }
            if (S_ISLNK(st.st_mode)) {
                if (hops == 40)
                    return io::InvalidFilename;
                std::vector<char> link(
                    static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
                const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
                if (length < 0)
                    return ioCode(errno);
                const std::string next(link.data(), static_cast<std::size_t>(length));
                at = next.front() == '/' ? next : folderOf(at) + "/" + next;
                continue;
            }
            target.path = at;
            if (!S_ISREG(st.st_mode)) {
                target.kind = SaveTarget::Kind::Other;
                return 0;
            }
            target.kind = SaveTarget::Kind::Regular;
            target.writable = ::faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) == 0;
            target.keepInPlace =
                !newFileCouldReplace(st) ||
                ::faccessat(AT_FDCWD, folderOf(at).c_str(), W_OK | X_OK, AT_EACCESS) != 0;
            return 0;
        }
    }

    int createTemporary(const std::string& target, Handle& handle,
                        std::string& temporaryPath) override {
        const std::string folder = folderOf(target);
        struct stat st {};
        const bool replacing = ::stat(target.c_str(), &st) == 0;
        int fd = -1;
        temporaryPath.clear();
#ifdef O_TMPFILE
        fd = retryOnInterrupt(
            [&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
        // File systems without unnamed files refuse in one of these ways; use a name then.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
#endif
        if (fd < 0) {
            std::string name = folder + "/.quellbrand-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0)
                return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
            temporaryPath = name;
        }
        // The saved file keeps the permissions of the file it replaces; a new one gets those
        // any new file would get (mkostemp makes the file private).
        // An unnamed new file already has them: it was made with 0666 less the umask.
        // It keeps the owner and group too where the program may give them (root may): a
        // rebuilt archive stays its owner's. Where it may not, a save writes in place instead.
        if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            (void)::fchown(fd, st.st_uid, st.st_gid);
        if (replacing || !temporaryPath.empty())
            ::fchmod(fd, replacing ? st.st_mode & 07777 : newFileMode());
        handle = fd;
        return 0;
    }

    int publish(Handle handle, const std::string& temporaryPath,
                const std::string& target) override {
        // Named before it is closed, since an unnamed file cannot be named after; closed before
        // it takes target's place, so that a failed close leaves target as it was.
        std::string named = temporaryPath;
        int code = named.empty() ? nameUnnamed(handle, folderOf(target), named) : 0;
        const int closed = close(handle);
        if (code == 0)
            code = closed;
        // The file that loses the name is freed when the last hold on it goes, which for a large
        // one takes long (a quarter second a GiB on ext4); held here, it goes in the background.
        const int replaced = code == 0 ? holdFile(target) : -1;
        if (code == 0 && ::rename(named.c_str(), target.c_str()) != 0)
            code = ioCode(errno);
        if (code != 0 && !named.empty())
            ::unlink(named.c_str());
        if (replaced >= 0)
            closeLater(replaced);
        return code;
    }

    int publishNew(Handle handle, const std::string& temporaryPath,
                   const std::string& target) override {
        // A link is never made over an existing name, so an unnamed file is named target
        // directly; a named one moves there with the flag that refuses to replace.
        int code = 0;
        if (temporaryPath.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(handle);
            if (::linkat(handle, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) != 0 &&
                (errno == EEXIST || ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(),
                                             AT_SYMLINK_FOLLOW) != 0))
                code = errno == EEXIST ? io::FileExists : ioCode(errno);
            const int closed = close(handle);
            if (code == 0 && closed != 0) {
                ::unlink(target.c_str());
                code = closed;
            }
            return code;
        }
        code = close(handle);
        if (code == 0 && ::renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, target.c_str(),
                                     RENAME_NOREPLACE) != 0) {
            if (errno == EINVAL || errno == ENOSYS) {
                // A file system without the flag: a hard link is refused just as surely.
                if (::link(temporaryPath.c_str(), target.c_str()) != 0)
                    code = errno == EEXIST ? io::FileExists : ioCode(errno);
            } else {
                code = errno == EEXIST ? io::FileExists : ioCode(errno);
            }
        }
        ::unlink(temporaryPath.c_str()); // gone after the move; after a link or failure, the spare
        return code;
    }

    int createScratch(const std::string& near, Handle& handle) override {
        const std::string folder = folderOf(near);
#ifdef O_TMPFILE
        const int fd = retryOnInterrupt(
            [&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
        if (fd >= 0) {
            handle = fd;
            return 0;
        }
#endif
        std::string name = folder + "/.quellbrand-XXXXXX";
        const int named = ::mkostemp(name.data(), O_CLOEXEC);
        if (named < 0)
            return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
        ::unlink(name.c_str());
        handle = named;
        return 0;
    }

    int remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : ioCode(errno);
    }

    int link(const std::string& existing, const std::string& newPath) override {
        return ::link(existing.c_str(), newPath.c_str()) == 0 ? 0 : ioCode(errno);
    }

    bool isSameFile(Handle handle, const std::string& path) override {
        struct stat open {
        }, named{};
        return ::fstat(handle, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }

private:
    // A hold on what stands at path, which keeps it in being without reading it; -1 for none.
    static int holdFile(const std::string& path) {
#ifdef O_PATH
        return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
        (void)path;
        return -1;
#endif
    }

    // Links an unnamed file into folder under a fresh hidden name.
    static int nameUnnamed(Handle handle, const std::string& folder, std::string& name) {
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = temporaryName(folder);
            // The first form needs a privilege; the second needs /proc.
            if (::linkat(handle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
                ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            if (errno != EEXIST)
                break;
        }
        name.clear();
        return ioCode(errno);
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

bool foldsCase(const std::string& folder) {
#ifdef __linux__
    struct statfs volume {};
    if (::statfs(folder.c_str(), &volume) == 0 &&
        (volume.f_type == MSDOS_SUPER_MAGIC || volume.f_type == EXFAT_SUPER_MAGIC))
        return true;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
    ::close(fd);
    return folded;
#else
    (void)folder;
    return false;
#endif
}

int standardOutputError() {
    const int code = ioCode(errno);
    return code != 0 ? code : io::DiskFull;
}

} // namespace qb
