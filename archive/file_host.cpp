#include "archive/file_host.h"

#include "archive/failure.h"

namespace qb {

namespace {
FileHost* current = nullptr;
}

int FileHost::renameNoReplace(const std::string& from, const std::string& to) {
    return exists(to) ? io::FileExists : rename(from, to);
}

FileHost& fileHost() {
    return current ? *current : systemFileHost();
}

FileHost* setFileHost(FileHost* host) {
    FileHost* previous = current;
    current = host;
    return previous;
}

} // namespace qb
