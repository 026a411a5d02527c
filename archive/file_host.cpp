/*
 * Keeps the one host that file operations go through, and supplies the FileHost defaults that are
 * built on its virtual calls.
 */
#include "archive/file_host.h"

#include "archive/failure.h"

namespace qb {

namespace {
FileHost* current = nullptr;
}

int FileHost::identity(Handle handle, FileIdentity& identity) {
    FileStamp stamp;
    const int code = this->stamp(handle, stamp);
    if (code == 0)
        identity = {stamp.volume, stamp.file};
    return code;
}

int FileHost::publishNew(Handle handle, const std::string& temporaryPath,
                         const std::string& target) {
    SaveTarget found;
    const int code = inspectTarget(target, found);
    // A differing path means a symbolic link stands at target, so the name counts as taken even if
    // the link leads to nothing.
    if (code != 0 || found.kind != SaveTarget::Kind::Nothing || found.path != target) {
        // Refused already: the temporary file goes as far as it can, as publish promises.
        bestEffort(close(handle));
        if (!temporaryPath.empty())
            bestEffort(remove(temporaryPath));
        return code != 0 ? code : io::FileExists;
    }
    return publish(handle, temporaryPath, target);
}

FileHost& fileHost() {
    return current ? *current : systemFileHost();
}

// Returns the host set before, so that a caller can put it back; nullptr stands for the system's.
FileHost* setFileHost(FileHost* host) {
    FileHost* previous = current;
    current = host;
    return previous;
}

} // namespace qb
