#include "archive/file_host.h"

namespace qb {

namespace {
FileHost* current = nullptr;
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
