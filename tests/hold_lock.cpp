// Holds a file's lock from another process, for the tests of what the commands do while some
// other program holds an archive: takes the lock, says "held" on standard output, and keeps it
// until standard input ends (or the process is killed).
//
//   quellbrand-hold-lock FILE shared|exclusive

#include "archive/file_host.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[2], "shared") != 0 && std::strcmp(argv[2], "exclusive") != 0)) {
        std::fprintf(stderr, "usage: %s FILE shared|exclusive\n", argv[0]);
        return 2;
    }
    qb::FileHost& host = qb::systemFileHost();
    qb::FileHost::Handle handle = -1;
    const bool exclusive = std::strcmp(argv[2], "exclusive") == 0;
    if (const int code = host.open(argv[1], qb::Access::ReadWrite, handle)) {
        std::fprintf(stderr, "cannot open %s: code %d\n", argv[1], code);
        return 1;
    }
    if (const int code = host.lock(handle, exclusive ? qb::Lock::Exclusive : qb::Lock::Shared)) {
        std::fprintf(stderr, "cannot lock %s: code %d\n", argv[1], code);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return host.close(handle) == 0 ? 0 : 1;
}
