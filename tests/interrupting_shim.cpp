// Preloaded under a test (LD_PRELOAD): while armed, every pread, pwrite and close on a file whose
// path holds "interrupted" first fails with EINTR, as if a signal had arrived during the call;
// the next such call goes through. An interrupted close has closed the descriptor all the same,
// as Linux's does. The kernel's file-to-file copy declines such files (EXDEV, as between two file
// systems), so that copies take the way of reads and writes.
// Apart from that, every folder can be made to look as one on a file system without unnamed
// files (FAT, exFAT, some network file systems): an open with O_TMPFILE is refused as they refuse
// it, with EOPNOTSUPP, while quellbrandNoUnnamedFiles has switched it on.

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

enum Call { Read, Write, Close, Calls };
const char* const kNames[Calls] = {"pread", "pwrite", "close"};

bool armed = false;
bool noUnnamedFiles = false;
bool interruptedLast[Calls] = {};
int interruptions[Calls] = {};

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool concerns(int fd) {
    if (!armed)
        return false;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strstr(path, "interrupted") != nullptr;
}

// Whether this call is the one to interrupt: every other call on a concerned file.
bool interrupt(Call call, int fd) {
    if (!concerns(fd))
        return false;
    interruptedLast[call] = !interruptedLast[call];
    interruptions[call] += interruptedLast[call];
    return interruptedLast[call];
}

} // namespace

extern "C" {

void quellbrandInterrupt(int on) {
    armed = on != 0;
}

void quellbrandNoUnnamedFiles(int on) {
    noUnnamedFiles = on != 0;
}

int quellbrandInterruptions(const char* call) {
    for (int i = 0; i < Calls; ++i)
        if (std::strcmp(call, kNames[i]) == 0)
            return interruptions[i];
    return -1;
}

ssize_t pread(int fd, void* buffer, size_t n, off_t position) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (interrupt(Read, fd)) {
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, n, position);
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t position) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (interrupt(Write, fd)) {
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, n, position);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    if (interrupt(Close, fd)) {
        real(fd);
        errno = EINTR;
        return -1;
    }
    return real(fd);
}

int openat(int folder, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    // As the C library's own: the mode is there only where the flags may make a file.
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(folder, path, flags, mode);
}

// The same call under its large-file name, where a program is built to call that.
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t copy_file_range(int from, off_t* fromPosition, int to, off_t* toPosition, size_t n,
                        unsigned flags) {
    static const auto real =
        next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    if (concerns(from) || concerns(to)) {
        errno = EXDEV;
        return -1;
    }
    return real(from, fromPosition, to, toPosition, n, flags);
}

} // extern "C"
