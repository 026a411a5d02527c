#pragma once
// The host system's file calls, behind one small interface: the POSIX one serves the program,
// another host system can stand beside it, and tests put a failing one in its place.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb {

// ReadWriteNoLinks: for reading and writing, only a regular file standing at the path itself
// with no other hard links. A symbolic link there is not followed, and what was opened is
// checked on its handle, so that nothing swapped in at the name meanwhile is written through;
// either is refused with access denied.
enum class Access { ReadWrite, ReadOnly, ReadWriteNoLinks };

// A lock on an open file, held by that handle: shared beside other shared ones, or exclusive.
// Advisory, among the programs that ask; it goes when the handle is closed or the program ends,
// so a crash leaves none behind.
enum class Lock { Shared, Exclusive };

// Which file a handle or a path is: the device and the file's number there (the volume serial
// and the file index on Windows). A file renamed keeps it; a new file in its place has another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && file == other.file;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// What stands at a path that a file is about to be saved to.
struct SaveTarget {
    enum class Kind { Nothing, Regular, Other };
    Kind kind = Kind::Nothing;
    // Where the bytes go: the path itself, or where its symbolic links lead.
    std::string path;
    // Regular: the program may write the file.
    bool writable = false;
    // Regular: a new file put in its place would lose something the host keeps about this one
    // (another hard link to it, its owner or group), or no new file can be made in its folder.
    bool keepInPlace = false;
    // Regular: the file has other hard links.
    bool otherLinks = false;
    // Regular: the host would refuse to give another file this name, as in a folder where
    // only a file's owner may rename over it (sticky, and neither it nor the file is the
    // program's).
    bool renameRefused = false;
};

// What tells one file from another, and whether it was written since: the host's identity of
// the file (device and inode; volume serial and file index on Windows), its length, and when it
// was last written where the host can say so before the file is closed (0 where it cannot).
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::int64_t length = 0;
    std::int64_t written = 0;

    bool operator==(const FileStamp& other) const {
        return volume == other.volume && file == other.file && length == other.length &&
               written == other.written;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// Where FileHost::createTemporary makes its file, and for what.
struct TemporaryPlace {
    // A folder held open by FileHost::openFolder, holding the target: the file is made there
    // without opening the folder again, and named there at the publish. -1: none
    // (FileHost::kNoFolder).
    int folder = -1;
    // The file may only take a free name (publishNew): what stands at the target lends it
    // nothing, so it is not looked at, and the file gets a new file's permissions.
    bool newOnly = false;
};

// A host call whose failure harms nothing: a clean-up after a failure already on its way to
// the user, or one that leaves only what a later command clears up or refuses. Where it is
// used, a comment says why nobody needs to hear of it.
inline void bestEffort(int /*code*/) {}

// Every call returns 0 or the I/O code of its failure (see failure.h): check() raises it, and a
// clean-up that may fail without harm says so with bestEffort().
class FileHost {
public:
    using Handle = int;

    virtual ~FileHost() = default;

    // An existing regular file; never creates one. Anything else is refused with access denied.
    [[nodiscard]] virtual int open(const std::string& path, Access access, Handle& handle) = 0;
    // Reads up to n bytes at position; done == 0 with result 0 means the end of the file.
    [[nodiscard]] virtual int readAt(Handle handle, std::int64_t position, void* buffer,
                                     std::size_t n, std::size_t& done) = 0;
    [[nodiscard]] virtual int writeAt(Handle handle, std::int64_t position, const void* buffer,
                                      std::size_t n, std::size_t& done) = 0;
    // Up to n bytes from one open file to another by the host's own file-to-file copy, which
    // may share the blocks instead of copying them. done == 0 with result 0: nothing was
    // copied (the host declines, or the source ends there); the caller then copies itself.
    [[nodiscard]] virtual int copyRange(Handle from, std::int64_t fromPosition, Handle to,
                                        std::int64_t toPosition, std::size_t n,
                                        std::size_t& done) = 0;
    [[nodiscard]] virtual int size(Handle handle, std::int64_t& size) = 0;
    [[nodiscard]] virtual int truncate(Handle handle, std::int64_t size) = 0;
    [[nodiscard]] virtual int sync(Handle handle) = 0;
    // Starts writing n bytes at position to the disk without waiting for them, where the host
    // can: a sync that follows has less left to wait for. A hint; nothing fails.
    virtual void startWriting(Handle /*handle*/, std::int64_t /*position*/, std::int64_t /*n*/) {}
    // The parts a long write hands to startWriting as it goes: the disk takes each while the
    // next is written.
    static constexpr std::int64_t kWritingPart = 32 * 1024 * 1024;
    [[nodiscard]] virtual int close(Handle handle) = 0;
    // Closes a handle nothing is read or written through any more, without waiting where the
    // host can: the last close of a large file with no name left takes long, as the file system
    // frees its blocks then. Nobody hears of a failure.
    virtual void closeLater(Handle handle) { bestEffort(close(handle)); }

    [[nodiscard]] virtual int inspectTarget(const std::string& path, SaveTarget& target) = 0;

    // No folder held: the save opens target's folder itself.
    static constexpr Handle kNoFolder = -1;
    using TemporaryPlace = qb::TemporaryPlace;
    // Saving many files into one folder (thousands extracted): the folder opened once for all of
    // them. The handle stands for the folder it was opened at, whatever the path leads to later,
    // where the host can; elsewhere for the path.
    [[nodiscard]] virtual int openFolder(const std::string& path, Handle& folder) = 0;
    // Lets go of a folder openFolder held, once no temporary file made in it waits for its
    // publish. Nothing is written, so nobody hears of a failure.
    virtual void closeFolder(Handle folder) = 0;
    // Whether one thread should make and write a save's temporary file while another publishes
    // an earlier one's (many saves into a folder held, made a few ahead): the host's calls keep
    // nothing between them that two threads at once would break, and two processors can run
    // them.
    virtual bool savesOnTwoThreads() const { return false; }
    // Saving a file whole: a new empty file in target's folder, for reading and writing, with
    // the permissions target has or else those of a new file. Where the host can, it has no
    // name yet (temporaryPath empty), so that a crash leaves nothing behind.
    [[nodiscard]] virtual int createTemporary(const std::string& target, Handle& handle,
                                              std::string& temporaryPath,
                                              const TemporaryPlace& place = {}) = 0;
    // Gives the complete temporary file the name target, in place of what stands there, and
    // closes it. Whether it succeeds or not, the handle is closed afterwards and no temporary
    // file is left. The name is given in the folder the temporary file was made in, whatever
    // its path leads to by now, and a symbolic link standing at target is replaced itself,
    // never followed.
    [[nodiscard]] virtual int publish(Handle handle, const std::string& temporaryPath,
                                      const std::string& target) = 0;
    // The same, but refused with io::FileExists when anything stands at target by then. This
    // default looks first, which leaves a moment for another program to make target; hosts that
    // can name a file only where none is do so in one call.
    [[nodiscard]] virtual int publishNew(Handle handle, const std::string& temporaryPath,
                                         const std::string& target);
    // Makes the names in path's folder durable, so that a power cut cannot undo a publish that
    // was reported done.
    [[nodiscard]] virtual int syncFolder(const std::string& path) = 0;
    [[nodiscard]] virtual int remove(const std::string& path) = 0;
    // A second name for an existing file, never replacing one; the editing commands' backups.
    [[nodiscard]] virtual int link(const std::string& existing, const std::string& newPath) = 0;

    // Whether path names the very file that handle has open (links followed).
    virtual bool isSameFile(Handle handle, const std::string& path) = 0;

    // Takes, or changes to, a lock of that kind on the whole file, never waiting: io::InUse when
    // another handle, of this program or another, holds one that conflicts. An exclusive lock
    // needs a handle open for writing.
    [[nodiscard]] virtual int lock(Handle handle, Lock kind) = 0;
    // The open file's identity: the first half of its stamp.
    [[nodiscard]] int identity(Handle handle, FileIdentity& identity);
    // Of the file path leads to (links followed).
    [[nodiscard]] virtual int identityAt(const std::string& path, FileIdentity& identity) = 0;
    // The open file's stamp: what the editing commands record about a backup and the archive it
    // was made for.
    [[nodiscard]] virtual int stamp(Handle handle, FileStamp& stamp) = 0;
    // When the open file was last written, in the host's own measure, and setting it back: bytes
    // put back as they were leave the file as it was, its time too, so that what recorded the
    // file before still knows it.
    [[nodiscard]] virtual int writtenTime(Handle handle, std::int64_t& time) = 0;
    [[nodiscard]] virtual int setWrittenTime(Handle handle, std::int64_t time) = 0;
};

FileHost& systemFileHost();

// The host every file operation goes through. Tests swap it; nullptr restores the system's.
FileHost& fileHost();
FileHost* setFileHost(FileHost* host);

} // namespace qb
