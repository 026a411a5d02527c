#pragma once
// The host system's file calls, behind one small interface: the POSIX one serves the program,
// another host system can stand beside it, and tests put a failing one in its place.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb {

enum class Access { ReadWrite, ReadOnly };

// Every call returns 0 or the I/O code of its failure (see failure.h).
class FileHost {
public:
    using Handle = int;

    virtual ~FileHost() = default;

    // An existing regular file; never creates one. Anything else is refused with access denied.
    virtual int open(const std::string& path, Access access, Handle& handle) = 0;
    // Reads up to n bytes at position; done == 0 with result 0 means the end of the file.
    virtual int readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
                       std::size_t& done) = 0;
    virtual int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                        std::size_t& done) = 0;
    virtual int size(Handle handle, std::int64_t& size) = 0;
    virtual int close(Handle handle) = 0;

    // Saving a file whole: a new empty file beside target, made durable, then moved over target.
    virtual int createTemporary(const std::string& target, Handle& handle,
                                std::string& temporaryPath) = 0;
    virtual int sync(Handle handle) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // The same move, refused with io::FileExists when to already exists. This default checks
    // first and so leaves a moment for another program to create to; hosts that can do it in one
    // call do.
    virtual int renameNoReplace(const std::string& from, const std::string& to);
    virtual int remove(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;

    // Whether path names the very file that handle has open (links followed).
    virtual bool isSameFile(Handle handle, const std::string& path) = 0;
};

FileHost& systemFileHost();

// The host every file operation goes through. Tests swap it; nullptr restores the system's.
FileHost& fileHost();
FileHost* setFileHost(FileHost* host);

} // namespace qb
