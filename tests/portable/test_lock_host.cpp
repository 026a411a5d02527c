// Locks and file identities through the system's own file host: which locks stand against
// which, that a lock is the handle's and goes with it, that a locked file is still read and
// written, and which file a path names. Runs on Linux and, cross-built, on Windows.

#include "check.h"
#include "files.h"

#include "archive/failure.h"
#include "archive/file_host.h"

#include <filesystem>
#include <string>

namespace {

using qb::Lock;

qb::FileHost& host() {
    return qb::systemFileHost();
}

qb::FileHost::Handle openFile(const std::string& path) {
    qb::FileHost::Handle handle = -1;
    CHECK_EQ(host().open(path, qb::Access::ReadWrite, handle), 0);
    return handle;
}

const char* nameOf(Lock kind) {
    return kind == Lock::Shared ? "shared" : "exclusive";
}

// Two handles on one file, as two programs hold it: the second's lock against the first's.
void locksAgainstEachOther(const files::Folder& folder) {
    const std::string path = folder("a.CDF");
    files::write(path, "archive");
    const struct {
        Lock first;
        Lock second;
        int code;
    } rows[] = {
        {Lock::Shared, Lock::Shared, 0},
        {Lock::Shared, Lock::Exclusive, qb::io::InUse},
        {Lock::Exclusive, Lock::Shared, qb::io::InUse},
        {Lock::Exclusive, Lock::Exclusive, qb::io::InUse},
    };
    for (const auto& row : rows) {
        check::Case in(std::string(nameOf(row.first)) + " then " + nameOf(row.second));
        const auto first = openFile(path);
        const auto second = openFile(path);
        CHECK_EQ(host().lock(first, row.first), 0);
        CHECK_EQ(host().lock(second, row.second), row.code);
        // The lock goes with its handle: nothing is left behind to stand against the next.
        CHECK_EQ(host().close(first), 0);
        CHECK_EQ(host().lock(second, Lock::Exclusive), 0);
        CHECK_EQ(host().close(second), 0);
    }
}

// A handle changes its lock: shared to exclusive while it is the only holder, and back.
void lockChangesKind(const files::Folder& folder) {
    check::Case in("a lock changes kind");
    const std::string path = folder("b.CDF");
    files::write(path, "archive");
    const auto mine = openFile(path);
    const auto other = openFile(path);
    CHECK_EQ(host().lock(mine, Lock::Shared), 0);
    CHECK_EQ(host().lock(mine, Lock::Exclusive), 0);
    CHECK_EQ(host().lock(other, Lock::Shared), qb::io::InUse);
    CHECK_EQ(host().lock(mine, Lock::Shared), 0);
    CHECK_EQ(host().lock(other, Lock::Shared), 0);
    // Now the other shares it: no exclusive lock for either.
    CHECK_EQ(host().lock(mine, Lock::Exclusive), qb::io::InUse);
    CHECK_EQ(host().close(other), 0);
    CHECK_EQ(host().lock(mine, Lock::Exclusive), 0);
    CHECK_EQ(host().close(mine), 0);
}

// A lock keeps other programs' locks out, not their reads, nor the holder's own writes.
void lockedFileStillReadAndWritten(const files::Folder& folder) {
    const std::string path = folder("c.CDF");
    files::write(path, "archive");
    for (const Lock kind : {Lock::Shared, Lock::Exclusive}) {
        check::Case in(std::string("read and written under a ") + nameOf(kind) + " lock");
        const auto holder = openFile(path);
        const auto reader = openFile(path);
        CHECK_EQ(host().lock(holder, kind), 0);
        std::size_t done = 0;
        CHECK_EQ(host().writeAt(holder, 0, "ARCH", 4, done), 0);
        CHECK_EQ(done, std::size_t(4));
        char bytes[7] = {};
        CHECK_EQ(host().readAt(reader, 0, bytes, sizeof bytes, done), 0);
        CHECK_EQ(std::string(bytes, done), std::string("ARCHive"));
        CHECK_EQ(host().close(reader), 0);
        CHECK_EQ(host().close(holder), 0);
        files::write(path, "archive");
    }
}

// A path names the file a handle has open until another file takes its name.
void identities(const files::Folder& folder) {
    check::Case in("identities");
    const std::string path = folder("d.CDF");
    const std::string other = folder("e.CDF");
    files::write(path, "archive");
    files::write(other, "archive");
    const auto handle = openFile(path);
    qb::FileIdentity open, named, another;
    CHECK_EQ(host().identity(handle, open), 0);
    CHECK_EQ(host().identityAt(path, named), 0);
    CHECK_EQ(host().identityAt(other, another), 0);
    CHECK(open == named);
    CHECK(open != another);
    // Moved aside and another put in its place, as a rebuild does (Windows replaces no file
    // that is open).
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(path), std::filesystem::u8path(folder("d.old")),
                            error);
    CHECK_EQ(error.value(), 0);
    std::filesystem::rename(std::filesystem::u8path(other), std::filesystem::u8path(path), error);
    CHECK_EQ(error.value(), 0);
    CHECK_EQ(host().identityAt(path, named), 0);
    CHECK(named == another);
    CHECK(named != open);
    CHECK_EQ(host().identity(handle, open), 0); // the open file is still itself
    CHECK(open != named);
    CHECK_EQ(host().identityAt(folder("nothing-here"), named), 2);
    CHECK_EQ(host().close(handle), 0);
}

} // namespace

int main() {
    const files::Folder folder;
    locksAgainstEachOther(folder);
    lockChangesKind(folder);
    lockedFileStillReadAndWritten(folder);
    identities(folder);
    return check::result();
}
