// The host system's file calls on POSIX systems.

#include "archive/posix_file_host.h"

#include "archive/background.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/program_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sched.h>
#include <sys/file.h>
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

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a system call again for as long as a signal interrupts it.
template <typename Call> auto retryOnInterrupt(Call&& call) {
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

#ifdef __linux__
constexpr std::int64_t kPageSize = 4096;
// The pipe a copy at positions that do not lie alike within a page goes through. The kernel's
// copy_file_range at such positions goes through a pipe of its own of 64 KiB, and at that size
// both were slower than reading and writing 1 MiB through memory; at 1 MiB, the most a pipe
// may hold without privileges by default, both the cold and the warm copy were faster than it.
constexpr int kSplicePipe = 1024 * 1024;

// Up to n bytes from one file to another through a pipe: the source's pages go into the pipe
// as they are in the cache, and only the write copies them. done: the bytes that reached the
// target; fewer than n where the source ends or a call fails (what the pipe still holds then
// goes with it).
void spliceRange(int from, std::int64_t fromPosition, int to, std::int64_t toPosition,
                 std::size_t n, std::size_t& done) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // Smaller, it is slower than the plain copy, which is then left to do the work.
    if (::fcntl(ends[1], F_SETPIPE_SZ, kSplicePipe) >= kSplicePipe) {
        while (done < n) {
            loff_t in = fromPosition + static_cast<std::int64_t>(done);
            // The pipe is empty here, so this never waits for room in it.
            const ssize_t got = retryOnInterrupt([&] {
                return ::splice(from, &in, ends[1], nullptr,
                                std::min(n - done, static_cast<std::size_t>(kSplicePipe)), 0);
            });
            if (got <= 0)
                break;
            ssize_t put = 0;
            while (put < got) {
                loff_t out = toPosition + static_cast<std::int64_t>(done);
                const ssize_t wrote = retryOnInterrupt([&] {
                    return ::splice(ends[0], nullptr, to, &out, std::size_t(got - put), 0);
                });
                if (wrote <= 0)
                    break;
                put += wrote;
                done += static_cast<std::size_t>(wrote);
            }
            if (put < got)
                break;
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
}
#endif

// A hold on the folder that holds path, for working on names inside it; -1 and errno on failure.
int openFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    return retryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

mode_t newFileMode() {
    // Read where the kernel shows it: setting the mask to learn it would leave a file made
    // meanwhile on another thread with no mask at all.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~mode_t(mask);
    }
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

// A fresh name for a hidden temporary file.
std::string temporaryName() {
    static std::mutex drawing;
    static std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::lock_guard<std::mutex> lock(drawing);
    std::string name = ".quellbrand-";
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
        const bool noLinks = access == Access::ReadWriteNoLinks;
        const int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) |
                          (noLinks ? O_NOFOLLOW : 0) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), flags); });
        if (fd < 0) {
            if (noLinks && errno == ELOOP)
                return io::AccessDenied; // a symbolic link at the name
            return errno == ENOENT && !isFolder(folderOf(path)) ? io::InvalidFilename
                                                                : ioCode(errno);
        }
        struct stat st {};
        // A folder, pipe or device could block a read forever or has no length; a file of
        // several links, asked for without them, has been swapped in since it was looked at.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (noLinks && st.st_nlink > 1)) {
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
        // Any failure declines: the plain copy that follows meets a real fault again and
        // reports it, while one of these calls alone (another file system, an old kernel) is no
        // fault at all.
        if ((fromPosition - toPosition) % kPageSize != 0) {
            spliceRange(from, fromPosition, to, toPosition, n, done);
            return 0;
        }
        off_t in = fromPosition;
        off_t out = toPosition;
        const ssize_t moved =
            retryOnInterrupt([&] { return ::copy_file_range(from, &in, to, &out, n, 0); });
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

    void startWriting(Handle handle, std::int64_t position, std::int64_t n) override {
#ifdef __linux__
        // Only the data goes, not the file's own records: the sync after it still decides.
        (void)::sync_file_range(handle, position, n, SYNC_FILE_RANGE_WRITE);
#else
        (void)handle, (void)position, (void)n;
#endif
    }

    int close(Handle handle) override {
        dropFolder(handle);
        // On Linux the descriptor is gone even when close reports EINTR; never retry it.
        if (::close(handle) != 0 && errno != EINTR)
            return ioCode(errno);
        return 0;
    }

    void closeLater(Handle handle) override {
        dropFolder(handle);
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
            target.otherLinks = st.st_nlink > 1;
            target.writable = ::faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) == 0;
            target.keepInPlace =
                !newFileCouldReplace(st) ||
                ::faccessat(AT_FDCWD, folderOf(at).c_str(), W_OK | X_OK, AT_EACCESS) != 0;
            // The kernel's rule for a sticky folder: only root, the folder's owner or the
            // file's may unlink or rename over the file.
            struct stat folder {};
            const uid_t self = ::geteuid();
            target.renameRefused = ::stat(folderOf(at).c_str(), &folder) == 0 &&
                                   (folder.st_mode & S_ISVTX) != 0 && self != 0 &&
                                   folder.st_uid != self && st.st_uid != self;
            return 0;
        }
    }

    int openFolder(const std::string& path, Handle& folder) override {
        const int fd = retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0)
            return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
        folder = fd;
        return 0;
    }

    void closeFolder(Handle folder) override {
        ::close(folder);
    }

    // The held folders' map is the one thing the saves share, and it is locked.
    // They pay only where two processors can run them: held to one, extract of 100,000 files
    // took 1.3 to 1.5 times as long with the second thread.
    bool savesOnTwoThreads() const override {
        cpu_set_t processors;
        CPU_ZERO(&processors);
        return ::sched_getaffinity(0, sizeof processors, &processors) == 0 &&
               CPU_COUNT(&processors) >= 2;
    }

    int createTemporary(const std::string& target, Handle& handle, std::string& temporaryPath,
                        const TemporaryPlace& place) override {
        // The folder is held from here to the publish, which names the file in this very
        // folder, whatever its path leads to by then: one held for many saves, or this one's.
        const bool own = place.folder == kNoFolder;
        const int folder = own ? openFolderOf(target) : place.folder;
        if (folder < 0)
            return errno == ENOENT ? io::InvalidFilename : ioCode(errno);
        // A save that may replace a file had it checked by its path (not a link, not the open
        // archive): where the folder held is no longer the one there, what stands at the name
        // in it was never looked at, and is not replaced unseen.
        if (!own && !place.newOnly && !sameFolder(folder, folderOf(target)))
            return io::InvalidFilename;
        const auto letGo = [&] {
            if (own)
                ::close(folder);
        };
        const std::string name = nameOf(target);
        // What stands at the name itself: a link there is replaced by the publish, not
        // followed, so it lends the new file nothing.
        struct stat st {};
        const bool replacing = !place.newOnly &&
                               ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(st.st_mode);
        int fd = -1;
        temporaryPath.clear();
#ifdef O_TMPFILE
        fd = retryOnInterrupt(
            [&] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
        // File systems without unnamed files refuse in one of these ways; use a name then.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            const int code = errno == ENOENT ? io::InvalidFilename : ioCode(errno);
            letGo();
            return code;
        }
#endif
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            const std::string hidden = temporaryName();
            fd = retryOnInterrupt([&] {
                return ::openat(folder, hidden.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            });
            if (fd >= 0)
                temporaryPath = folderOf(target) + "/" + hidden;
            else if (errno != EEXIST)
                break;
        }
        if (fd < 0) {
            const int code = errno == ENOENT ? io::InvalidFilename : ioCode(errno);
            letGo();
            return code;
        }
        // The saved file keeps the permissions of the file it replaces; a new one gets those
        // any new file would get (a named temporary file is made private).
        // An unnamed new file already has them: it was made with 0666 less the umask.
        // It keeps the owner and group too where the program may give them (root may): a
        // rebuilt archive stays its owner's. Where it may not, a save writes in place instead.
        if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            (void)::fchown(fd, st.st_uid, st.st_gid);
        if (replacing || !temporaryPath.empty())
            ::fchmod(fd, replacing ? st.st_mode & 07777 : newFileMode());
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_folders[fd] = {folder, own};
        }
        handle = fd;
        return 0;
    }

    int publish(Handle handle, const std::string& temporaryPath,
                const std::string& target) override {
        const Held held = takeFolder(handle, target);
        const int folder = held.folder;
        const std::string name = nameOf(target);
        // Named before it is closed, since an unnamed file cannot be named after; closed before
        // it takes target's place, so that a failed close leaves target as it was.
        std::string named = nameOf(temporaryPath);
        int code = folder < 0 ? ioCode(errno) : 0;
        if (code == 0 && temporaryPath.empty())
            code = nameUnnamed(handle, folder, named);
        const int closed = close(handle);
        if (code == 0)
            code = closed;
        // The file that loses the name is freed when the last hold on it goes, which for a large
        // one takes long (a quarter second a GiB on ext4); held here, it goes in the background.
        const int replaced = code == 0 ? holdFile(folder, name) : -1;
        // A rename replaces whatever stands at the name, a symbolic link included, and writes
        // nothing where a link leads.
        if (code == 0 && ::renameat(folder, named.c_str(), folder, name.c_str()) != 0)
            code = ioCode(errno);
        if (code != 0 && !named.empty()) {
            if (folder >= 0)
                ::unlinkat(folder, named.c_str(), 0);
            else
                ::unlink(temporaryPath.c_str());
        }
        if (replaced >= 0)
            closeLater(replaced);
        if (folder >= 0 && held.own)
            ::close(folder);
        return code;
    }

    int publishNew(Handle handle, const std::string& temporaryPath,
                   const std::string& target) override {
        const Held held = takeFolder(handle, target);
        const int folder = held.folder;
        if (folder < 0) {
            const int code = ioCode(errno);
            // As publish promises: no handle and no temporary file left, as far as it goes.
            bestEffort(close(handle));
            if (!temporaryPath.empty())
                ::unlink(temporaryPath.c_str());
            return code;
        }
        const std::string name = nameOf(target);
        // A link is never made over an existing name, so an unnamed file is named target
        // directly; a named one moves there with the flag that refuses to replace.
        int code = 0;
        if (temporaryPath.empty()) {
            if (!linkUnnamed(handle, folder, name))
                code = errno == EEXIST ? io::FileExists : ioCode(errno);
            const int closed = close(handle);
            if (code == 0 && closed != 0) {
                ::unlinkat(folder, name.c_str(), 0);
                code = closed;
            }
            if (held.own)
                ::close(folder);
            return code;
        }
        const std::string named = nameOf(temporaryPath);
        code = close(handle);
        if (code == 0 &&
            ::renameat2(folder, named.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EINVAL || errno == ENOSYS) {
                // A file system without the flag: a hard link is refused just as surely.
                if (::linkat(folder, named.c_str(), folder, name.c_str(), 0) != 0)
                    code = errno == EEXIST ? io::FileExists : ioCode(errno);
            } else {
                code = errno == EEXIST ? io::FileExists : ioCode(errno);
            }
        }
        ::unlinkat(folder, named.c_str(),
                   0); // gone after the move; after a link or failure, the spare
        if (held.own)
            ::close(folder);
        return code;
    }

    int syncFolder(const std::string& path) override {
        const int folder = openFolderOf(path);
        if (folder < 0)
            return ioCode(errno);
        // A file system that keeps nothing of a folder to sync says so with EINVAL.
        const int code = ::fsync(folder) == 0 || errno == EINVAL ? 0 : ioCode(errno);
        ::close(folder);
        return code;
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

    int lock(Handle handle, Lock kind) override {
#ifdef F_OFD_SETLK
        // Open file description locks: held by this handle alone, so two opens of one file
        // conflict even within one program, and a close of another handle to the file keeps it.
        struct flock range {};
        range.l_type = kind == Lock::Exclusive ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET; // from 0 to the end, however far the file grows
        if (retryOnInterrupt([&] { return ::fcntl(handle, F_OFD_SETLK, &range); }) == 0)
            return 0;
        if (errno == EAGAIN || errno == EACCES)
            return io::InUse;
        if (errno != EINVAL && errno != ENOSYS)
            return ioCode(errno);
            // A kernel or file system without them: a whole-file lock, also held by the handle.
#endif
        const int how = (kind == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (retryOnInterrupt([&] { return ::flock(handle, how); }) == 0)
            return 0;
        if (errno != EWOULDBLOCK)
            return ioCode(errno);
        // A shared lock that failed to become exclusive is gone: flock lets go of it first.
        if (kind == Lock::Exclusive)
            (void)::flock(handle, LOCK_SH | LOCK_NB);
        return io::InUse;
    }

    int identityAt(const std::string& path, FileIdentity& identity) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return ioCode(errno);
        identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return 0;
    }

    int stamp(Handle handle, FileStamp& stamp) override {
        struct stat st {};
        if (::fstat(handle, &st) != 0)
            return ioCode(errno);
        stamp.volume = static_cast<std::uint64_t>(st.st_dev);
        stamp.file = static_cast<std::uint64_t>(st.st_ino);
        stamp.length = st.st_size;
        stamp.written = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        return 0;
    }

    int writtenTime(Handle handle, std::int64_t& time) override {
        FileStamp now;
        const int code = stamp(handle, now);
        time = now.written;
        return code;
    }

    int setWrittenTime(Handle handle, std::int64_t time) override {
        // The last access stays as it is.
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(time / 1000000000), static_cast<long>(time % 1000000000)}};
        return ::futimens(handle, times) == 0 ? 0 : ioCode(errno);
    }

private:
    // A hold on what stands at name in folder, which keeps it in being without reading it;
    // -1 for none.
    static int holdFile(int folder, const std::string& name) {
#ifdef O_PATH
        return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
        (void)folder, (void)name;
        return -1;
#endif
    }

    // Whether the path leads to the folder held open.
    static bool sameFolder(int folder, const std::string& path) {
        struct stat held {};
        struct stat there {};
        return ::fstat(folder, &held) == 0 && ::stat(path.c_str(), &there) == 0 &&
               held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    }

    // Gives an unnamed file the name in folder, never over one there (errno EEXIST); false and
    // errno on failure.
    static bool linkUnnamed(Handle handle, int folder, const std::string& name) {
        // The first form needs a privilege; the second needs /proc. Once the first is refused
        // for want of the privilege (ENOENT), the second is the only one tried: a save of
        // thousands of files is spared a call for each.
        static std::atomic<bool> emptyPathRefused{false};
        if (!emptyPathRefused.load(std::memory_order_relaxed)) {
            if (::linkat(handle, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
                return true;
            if (errno == EEXIST)
                return false;
            if (errno == ENOENT)
                emptyPathRefused.store(true, std::memory_order_relaxed);
        }
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    // Links an unnamed file into folder under a fresh hidden name.
    static int nameUnnamed(Handle handle, int folder, std::string& name) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = temporaryName();
            if (linkUnnamed(handle, folder, name))
                return 0;
            if (errno != EEXIST)
                break;
        }
        name.clear();
        return ioCode(errno);
    }

    // A folder a temporary file was made in, and whether the save opened it for itself (else
    // openFolder's, held for many saves, which its caller closes).
    struct Held {
        int folder = -1;
        bool own = true;
    };

    // The folder createTemporary made handle in; else target's folder, opened now (a file
    // opened otherwise, as restore's). The caller closes it where it is own. -1 and errno on
    // failure.
    Held takeFolder(Handle handle, const std::string& target) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_folders.find(handle);
            if (found != m_folders.end()) {
                const Held held = found->second;
                m_folders.erase(found);
                return held;
            }
        }
        return {openFolderOf(target), true};
    }

    void dropFolder(Handle handle) {
        Held held;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_folders.find(handle);
            if (found == m_folders.end())
                return;
            held = found->second;
            m_folders.erase(found);
        }
        if (held.own)
            ::close(held.folder);
    }

    // The folders held for temporary files not yet published, by the files' handles.
    std::mutex m_mutex;
    std::map<Handle, Held> m_folders;
};

} // namespace

FileHost& systemFileHost() {
    static PosixFileHost host;
    return host;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareStandardStreams() {
    // A stream the caller closed is held by /dev/null, opened the other way round so that using
    // it fails as on a closed one: else the next file opened would take its number, and text
    // meant for the terminal would land in that file, an archive being changed among them.
    for (int stream = 0; stream <= 2; ++stream)
        if (::fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", (stream == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
            if (held >= 0 && held != stream) {
                (void)::dup2(held, stream);
                ::close(held);
            }
        }
}

void keepRunningOnBrokenPipe() {
    (void)::signal(SIGPIPE, SIG_IGN);
}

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
    if (errno == EBADF)
        return io::NotOpen;
    const int code = ioCode(errno);
    return code != 0 ? code : io::DiskFull;
}

} // namespace qb
