#pragma once
// A file host for tests that passes every call to the system's, except the ones it is told to
// fail or cut short.

#include "archive/failure.h"
#include "archive/file_host.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fixtures {

class FaultyHost final : public qb::FileHost {
public:
    enum class Op {
        Open,
        Read,
        Write,
        CopyRange,
        Size,
        Truncate,
        Sync,
        Close,
        InspectTarget,
        CreateTemporary,
        Publish, // and publishNew
        Link,
        Lock,     // fails with io::InUse as a lock another program holds
        Identity, // a path's
        Remove,
        SyncFolder,
        OpenFolder, // a folder held for many saves; closing it never fails
    };

    struct Fault {
        Op op = Op::Open;
        int code = 0;        // the I/O code the call fails with
        bool cut = false;    // with code 0: at most limit bytes read or written
        bool garble = false; // with code 0: a write or copy lands with its first byte changed
        std::size_t limit = 0;
        std::function<void()> before; // runs first, as if another program acted just then
        std::function<void()> then;   // a write cut short: runs once it went ahead
        std::string pathPart;         // only calls on files whose path holds this; empty: any file
        bool wholeName = false;       // only on the file of that name itself, not one beside it
        int skip = 0;                 // calls that pass before the fault strikes
        int times = 1 << 30;          // how many calls it strikes
        bool writersOnly = false;     // an open: strikes only opens for writing
        std::function<void(qb::SaveTarget&)> reshape; // an inspection: what it reports instead

        // The same fault striking only after calls that pass, only once, only on some files.
        Fault after(int calls) const {
            Fault fault = *this;
            fault.skip = calls;
            return fault;
        }
        Fault once() const {
            Fault fault = *this;
            fault.times = 1;
            return fault;
        }
        Fault on(const std::string& part) const {
            Fault fault = *this;
            fault.pathPart = part;
            return fault;
        }
        // Only on the file whose name is name: not on ARCHIVE.undo for ARCHIVE.
        Fault onFile(const std::string& name) const {
            Fault fault = on(name);
            fault.wholeName = true;
            return fault;
        }
    };

    // What the POSIX host makes of a device's I/O error (EIO): a code of no text of its own.
    static constexpr int kDeviceError = 1005;

    static Fault fail(Op op, int code, const std::string& pathPart = {}) {
        Fault fault;
        fault.op = op;
        fault.code = code;
        fault.pathPart = pathPart;
        return fault;
    }
    // Runs action at the call, which then goes ahead.
    static Fault meanwhile(Op op, const std::string& pathPart, std::function<void()> action) {
        Fault fault;
        fault.op = op;
        fault.pathPart = pathPart;
        fault.before = std::move(action);
        fault.times = 1;
        return fault;
    }
    // A file that may be read but not written, as a read-only file is, even for root: opens
    // for writing fail and a save's inspection finds it not writable.
    static Fault readOnly(const std::string& pathPart) {
        Fault fault = fail(Op::Open, qb::io::AccessDenied, pathPart);
        fault.writersOnly = true;
        return fault;
    }
    // The file's lock held by another program: every lock on it is refused.
    static Fault heldByAnother(const std::string& pathPart) {
        return fail(Op::Lock, qb::io::InUse, pathPart);
    }
    // The target of a save seen otherwise than it is.
    static Fault seenAs(const std::string& pathPart, std::function<void(qb::SaveTarget&)> how) {
        Fault fault;
        fault.op = Op::InspectTarget;
        fault.pathPart = pathPart;
        fault.reshape = std::move(how);
        return fault;
    }
    // The host's file-to-file copy declines every time, so the plain copy runs.
    static Fault noCopyRange() { return cut(Op::CopyRange, 0); }
    // A write or a file-to-file copy that reports success with its first byte landed wrong,
    // as a faulty disk or driver might.
    static Fault garbled(Op op) {
        Fault fault;
        fault.op = op;
        fault.garble = true;
        fault.times = 1;
        return fault;
    }
    static Fault cut(Op op, std::size_t limit) {
        Fault fault;
        fault.op = op;
        fault.cut = true;
        fault.limit = limit;
        return fault;
    }

    // Whether the system's file-to-file copy works between files in folder, at positions that
    // lie alike within a page or, offThePage, at ones that do not.
    static bool systemCopiesRanges(const std::string& folder, bool offThePage = false);

    FaultyHost(); // takes the place of the system's host
    ~FaultyHost() override;

    void add(const Fault& fault) { m_faults.push_back(fault); }
    int calls(Op op) const;
    // Bytes the system's file-to-file copy moved through this host.
    std::int64_t copiedByHost() const { return m_copiedByHost; }
    // What a power cut now would leave of the file at path, as far as this host wrote it:
    // whether every write since is synced (else any of them may be lost, in part), and whether
    // the file survives at all (not where a save named it before its folder was synced, nor
    // where its bytes were not synced before it took the name, and not since).
    bool synced(const std::string& path) const;
    bool survives(const std::string& path) const;

    int open(const std::string& path, qb::Access access, Handle& handle) override;
    int readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
               std::size_t& done) override;
    int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                std::size_t& done) override;
    int copyRange(Handle from, std::int64_t fromPosition, Handle to, std::int64_t toPosition,
                  std::size_t n, std::size_t& done) override;
    int size(Handle handle, std::int64_t& size) override;
    int truncate(Handle handle, std::int64_t size) override;
    int sync(Handle handle) override;
    int close(Handle handle) override;
    int inspectTarget(const std::string& path, qb::SaveTarget& target) override;
    int openFolder(const std::string& path, Handle& folder) override;
    void closeFolder(Handle folder) override;
    bool savesOnTwoThreads() const override;
    int createTemporary(const std::string& target, Handle& handle, std::string& temporaryPath,
                        const TemporaryPlace& place) override;
    int publish(Handle handle, const std::string& temporaryPath,
                const std::string& target) override;
    int publishNew(Handle handle, const std::string& temporaryPath,
                   const std::string& target) override;
    int syncFolder(const std::string& path) override;
    int remove(const std::string& path) override;
    int link(const std::string& existing, const std::string& newPath) override;
    bool isSameFile(Handle handle, const std::string& path) override;
    int lock(Handle handle, qb::Lock kind) override;
    int identityAt(const std::string& path, qb::FileIdentity& identity) override;
    int stamp(Handle handle, qb::FileStamp& stamp) override;
    int writtenTime(Handle handle, std::int64_t& time) override;
    int setWrittenTime(Handle handle, std::int64_t time) override;

private:
    // The fault that strikes this call, if any.
    const Fault* strike(Op op, const std::string& path, bool writing = true);
    std::string pathOf(Handle handle) const;
    void remember(Handle handle, const std::string& path);
    void forget(Handle handle);
    void written(const std::string& path);
    void named(const std::string& temporary, const std::string& target);

    qb::FileHost* m_previous;
    qb::FileHost& m_system;
    std::vector<Fault> m_faults;
    // Calls may come from a second thread (a rebuild compares beside its copying, many saves
    // make files ahead); an action run at a call may call the host again.
    mutable std::recursive_mutex m_counting;
    std::map<Op, int> m_calls;
    std::map<std::pair<Op, std::size_t>, int> m_seen;
    std::map<Handle, std::string> m_paths;
    std::int64_t m_copiedByHost = 0;
    std::set<std::string> m_unsynced;     // files written since their sync
    std::set<std::string> m_bornUnsynced; // named by a save before their bytes were synced
    std::map<std::string, std::set<std::string>> m_unsyncedNames; // by folder, named since
};

// Plants the faults of one case in the host: a data column's set-up step.
using Plant = std::function<void(FaultyHost&)>;
inline Plant planting(const FaultyHost::Fault& fault) {
    return [fault](FaultyHost& host) { host.add(fault); };
}
inline void plantingNothing(FaultyHost&) {}

// The operation's name, in the messages of failed checks.
const char* nameOf(FaultyHost::Op op);

} // namespace fixtures
