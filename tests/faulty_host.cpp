/*
 * Sends most file operations through strike(), which counts the call and looks for a planted
 * fault, before the system's host carries them out. Open handles are mapped to their paths,
 * because faults are chosen by path while reads and writes arrive with a handle. The calls also
 * keep a model of what a power cut would leave: writes mark a path as unsynced, publishing carries
 * the mark over to the new name, and syncing the file or its folder clears what that sync made
 * durable. One recursive mutex guards the counts, the paths and this model. No fault may be added
 * while a pointer from strike() is in use, as add() can move the stored faults.
 */
#include "faulty_host.h"

#include <algorithm>

namespace fixtures {

// The host is installed before the members declared after m_previous are constructed, so no other
// thread may be making file calls at that moment.
FaultyHost::FaultyHost() : m_previous(qb::setFileHost(this)), m_system(qb::systemFileHost()) {}

FaultyHost::~FaultyHost() {
    // Hosts that are nested must be destroyed in reverse order, or this puts back one that is
    // already gone.
    qb::setFileHost(m_previous);
}

// Asks the system's host directly, so planted faults cannot sway the answer. Four bytes are copied
// out of the five written: from position 1 those are "robe", so the shifted case has a full source
// too. A copy that reports success but moved nothing counts as not working.
bool FaultyHost::systemCopiesRanges(const std::string& folder, bool offThePage) {
    qb::FileHost& system = qb::systemFileHost();
    Handle from = -1;
    Handle to = -1;
    std::string fromPath;
    std::string toPath;
    if (system.createTemporary(folder + "/probe", from, fromPath) != 0)
        return false;
    std::size_t done = 0;
    const bool works = system.writeAt(from, 0, "probe", 5, done) == 0 &&
                       system.createTemporary(folder + "/probe", to, toPath) == 0 &&
                       system.copyRange(from, offThePage ? 1 : 0, to, 0, 4, done) == 0 && done > 0;
    // Where the host could not make them without a name, the probe's files are removed here.
    for (const auto& [handle, path] : {std::pair{from, fromPath}, std::pair{to, toPath}}) {
        // The chain above stops at its first failure, so the second file may never have been made
        // and its handle is still -1.
        if (handle < 0)
            continue;
        qb::bestEffort(system.close(handle));
        if (!path.empty())
            qb::bestEffort(system.remove(path));
    }
    return works;
}

// Calls that a fault made fail are included, because strike() counts before it looks at the
// faults.
int FaultyHost::calls(Op op) const {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    const auto found = m_calls.find(op);
    return found == m_calls.end() ? 0 : found->second;
}

namespace {
// Whether path names the file name itself, in a folder or alone.
bool namedAs(const std::string& path, const std::string& name) {
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name))
        return false;
    // For the name "data", "dir/data" leaves before at 4 and path[3] is a slash, so it matches;
    // "dir/mydata" leaves 6 and path[5] is 'y', so it does not.
    const std::size_t before = path.size() - name.size();
    return before == 0 || path[before - 1] == '/' || path[before - 1] == '\\';
}
} // namespace

// Faults are tried in the order they were planted, and the first that fails, cuts or garbles the
// call is returned. One that only runs an action lets the search go on, so several can act on a
// single call.
const FaultyHost::Fault* FaultyHost::strike(Op op, const std::string& path, bool writing) {
    std::unique_lock<std::recursive_mutex> lock(m_counting);
    ++m_calls[op];
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        const Fault& fault = m_faults[i];
        if (fault.op != op || path.find(fault.pathPart) == std::string::npos ||
            (fault.wholeName && !namedAs(path, fault.pathPart)) || (fault.writersOnly && !writing))
            continue;
        // Each fault counts its own matching calls, including those it lets pass: with skip 2 and
        // times 1, calls 0 and 1 pass, call 2 is struck and later ones pass again. The count rises
        // before the action runs, so a once-only action may make the same call itself without
        // being started again.
        const int seen = m_seen[{op, i}]++;
        if (seen < fault.skip || seen >= fault.skip + fault.times)
            continue;
        // Run unlocked, so that an action may wait for a call on another thread.
        if (fault.before) {
            lock.unlock();
            fault.before();
            lock.lock();
        }
        if (fault.code != 0 || fault.cut || fault.garble)
            return &fault;
    }
    return nullptr;
}

namespace {
// Gives "a" for "a/b" and an empty string for a bare name, under which the unsynced names of files
// without a folder are then grouped.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
} // namespace

void FaultyHost::written(const std::string& path) {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    m_unsynced.insert(path);
}

void FaultyHost::named(const std::string& temporary, const std::string& target) {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    // Bytes not made durable before the file took its name are not durable under it either,
    // and a power cut may leave the new name with no whole file behind it.
    if (m_unsynced.erase(temporary) > 0) {
        m_unsynced.insert(target);
        m_bornUnsynced.insert(target);
    } else {
        // Marks left on the target belonged to the file that is being replaced, so they go when
        // the new bytes are already durable.
        m_unsynced.erase(target);
        m_bornUnsynced.erase(target);
    }
    // The name stays at risk until the folder is synced, even where the bytes are durable.
    m_unsyncedNames[folderOf(target)].insert(target);
}

// A path this host never wrote to counts as synced.
bool FaultyHost::synced(const std::string& path) const {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    return m_unsynced.count(path) == 0;
}

// Independent of synced(): right after a publish of synced bytes, synced() is true but this is
// false until syncFolder() runs.
bool FaultyHost::survives(const std::string& path) const {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    const auto names = m_unsyncedNames.find(folderOf(path));
    return m_bornUnsynced.count(path) == 0 &&
           (names == m_unsyncedNames.end() || names->second.count(path) == 0);
}

// An unknown handle gives an empty path, which only faults with an empty pathPart can match.
std::string FaultyHost::pathOf(Handle handle) const {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    const auto found = m_paths.find(handle);
    return found == m_paths.end() ? std::string() : found->second;
}

void FaultyHost::remember(Handle handle, const std::string& path) {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    m_paths[handle] = path;
}

void FaultyHost::forget(Handle handle) {
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    m_paths.erase(handle);
}

bool FaultyHost::savesOnTwoThreads() const {
    return m_system.savesOnTwoThreads();
}

int FaultyHost::open(const std::string& path, qb::Access access, Handle& handle) {
    // Passing on whether the open is for writing lets a read-only fault spare readers. A struck
    // open never reaches the system and leaves handle as it was.
    if (const Fault* fault = strike(Op::Open, path, access != qb::Access::ReadOnly))
        return fault->code;
    const int code = m_system.open(path, access, handle);
    if (code == 0)
        remember(handle, path);
    return code;
}

int FaultyHost::readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
                       std::size_t& done) {
    const Fault* fault = strike(Op::Read, pathOf(handle));
    if (fault && fault->code != 0)
        return fault->code;
    // A cut shows up as a short read with code 0: a limit of 4 on a read of 10 asks the system for
    // 4, and done tells the caller.
    return m_system.readAt(handle, position, buffer, fault ? std::min(n, fault->limit) : n, done);
}

int FaultyHost::writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                        std::size_t& done) {
    const Fault* fault = strike(Op::Write, pathOf(handle));
    if (fault && fault->code != 0)
        return fault->code;
    if (fault && fault->garble && n > 0) {
        std::vector<char> changed(static_cast<const char*>(buffer),
                                  static_cast<const char*>(buffer) + n);
        // Flipping all the bits gives a different byte whatever it was, 0x41 becoming 0xbe, so the
        // damage can always be found by comparing.
        changed[0] = static_cast<char>(~changed[0]);
        return m_system.writeAt(handle, position, changed.data(), n, done);
    }
    const int code = m_system.writeAt(handle, position, buffer,
                                      fault && fault->cut ? std::min(n, fault->limit) : n, done);
    // Marked whatever the code, since a write that failed may still have landed in part.
    written(pathOf(handle));
    if (fault && fault->then)
        fault->then();
    return code;
}

int FaultyHost::copyRange(Handle from, std::int64_t fromPosition, Handle to,
                          std::int64_t toPosition, std::size_t n, std::size_t& done) {
    // Set first, so that the early returns below report nothing moved.
    done = 0;
    bool garble = false;
    if (const Fault* fault = strike(Op::CopyRange, pathOf(to))) {
        garble = fault->garble;
        // A cut to zero returns code 0 with nothing done, which is how the host declines a copy.
        // It leaves before the read and write faults are consulted, so the declined copy uses up
        // none of their counts.
        if (fault->code != 0 || (fault->cut && fault->limit == 0))
            return fault->code;
        if (fault->cut)
            n = std::min(n, fault->limit);
    }
    // A copy reads one file and writes another: faults of either kind strike it too.
    for (const Fault* fault : {strike(Op::Read, pathOf(from)), strike(Op::Write, pathOf(to))}) {
        // Both strikes have already run when the list was built, so a failing read still counts
        // the write.
        if (fault && fault->code != 0)
            return fault->code;
        // Cuts add up to the tightest one: 100 bytes with limits of 50 for the copy, 20 for the
        // read and 30 for the write become 20.
        if (fault && fault->cut)
            n = std::min(n, fault->limit);
    }
    if (n == 0)
        return 0;
    const int code = m_system.copyRange(from, fromPosition, to, toPosition, n, done);
    written(pathOf(to));
    m_copiedByHost += static_cast<std::int64_t>(done);
    if (garble && code == 0 && done > 0) {
        char first = 0;
        std::size_t moved = 0;
        // A garbling that cannot read or write fails the copy, so that no test passes on bytes
        // it believes garbled.
        if (const int read = m_system.readAt(to, toPosition, &first, 1, moved))
            return read;
        first = static_cast<char>(~first);
        if (const int written = m_system.writeAt(to, toPosition, &first, 1, moved))
            return written;
    }
    return code;
}

int FaultyHost::size(Handle handle, std::int64_t& size) {
    if (const Fault* fault = strike(Op::Size, pathOf(handle)))
        return fault->code;
    return m_system.size(handle, size);
}

int FaultyHost::truncate(Handle handle, std::int64_t size) {
    if (const Fault* fault = strike(Op::Truncate, pathOf(handle)))
        return fault->code;
    // A change of length can be lost in a power cut just as written bytes can.
    written(pathOf(handle));
    return m_system.truncate(handle, size);
}

int FaultyHost::sync(Handle handle) {
    if (const Fault* fault = strike(Op::Sync, pathOf(handle)))
        return fault->code;
    const int code = m_system.sync(handle);
    // Only a sync that succeeded clears the marks; a struck or failed one leaves the file
    // unsynced. The name's own mark is untouched, as that waits for the folder.
    if (code == 0) {
        const std::lock_guard<std::recursive_mutex> lock(m_counting);
        m_unsynced.erase(pathOf(handle));
        m_bornUnsynced.erase(pathOf(handle));
    }
    return code;
}

int FaultyHost::close(Handle handle) {
    // Looked up before forget() drops it, because the fault is matched by path.
    const std::string path = pathOf(handle);
    // Forgotten before the system closes it, since the system may give the same number to a file
    // opened on another thread at once, whose path must not be erased.
    forget(handle);
    const int code = m_system.close(handle);
    // The descriptor is gone either way, as after a failed close on a real system.
    if (const Fault* fault = strike(Op::Close, path))
        return fault->code;
    return code;
}

int FaultyHost::inspectTarget(const std::string& path, qb::SaveTarget& target) {
    // Counted, and actions run; a failure or a reshaping strikes every inspection below.
    strike(Op::InspectTarget, path);
    for (const Fault& fault : m_faults) {
        if (path.find(fault.pathPart) == std::string::npos)
            continue;
        if (fault.op == Op::InspectTarget && fault.code != 0)
            return fault.code;
    }
    const int code = m_system.inspectTarget(path, target);
    for (const Fault& fault : m_faults) {
        if (code != 0 || path.find(fault.pathPart) == std::string::npos)
            continue;
        if (fault.op == Op::InspectTarget && fault.reshape)
            fault.reshape(target);
        // A file whose opens for writing are made to fail must also look unwritable here, or the
        // two answers would contradict each other.
        if (fault.op == Op::Open && fault.writersOnly)
            target.writable = false;
    }
    return code;
}

int FaultyHost::openFolder(const std::string& path, Handle& folder) {
    if (const Fault* fault = strike(Op::OpenFolder, path))
        return fault->code;
    return m_system.openFolder(path, folder);
}

void FaultyHost::closeFolder(Handle folder) {
    m_system.closeFolder(folder);
}

int FaultyHost::createTemporary(const std::string& target, Handle& handle,
                                std::string& temporaryPath, const TemporaryPlace& place) {
    // Matched by the target's path, as a test cannot know the temporary name beforehand.
    if (const Fault* fault = strike(Op::CreateTemporary, target))
        return fault->code;
    const int code = m_system.createTemporary(target, handle, temporaryPath, place);
    // An unnamed file is remembered under its target with " (unnamed)" behind it, so faults on
    // part of the target's path still strike its writes, while those made by onFile() for the
    // target do not.
    if (code == 0)
        remember(handle, temporaryPath.empty() ? target + " (unnamed)" : temporaryPath);
    return code;
}

int FaultyHost::publish(Handle handle, const std::string& temporaryPath,
                        const std::string& target) {
    if (const Fault* fault = strike(Op::Publish, target)) {
        // As the system's does on a failure: the handle closed, no temporary file left, as far
        // as it goes; the fault is what the caller hears of.
        qb::bestEffort(close(handle));
        if (!temporaryPath.empty())
            qb::bestEffort(m_system.remove(temporaryPath));
        return fault->code;
    }
    // Must come before forget(), since it needs the temporary file's path to carry its unsynced
    // mark over.
    named(pathOf(handle), target);
    forget(handle);
    return m_system.publish(handle, temporaryPath, target);
}

// The system's own publishNew, which names the file only where none is in the same call: an
// action run at the call acts between the save's first look and that call.
int FaultyHost::publishNew(Handle handle, const std::string& temporaryPath,
                           const std::string& target) {
    // Shares Op::Publish with publish(), so a single planted fault strikes, and a single count
    // covers, both.
    if (const Fault* fault = strike(Op::Publish, target)) {
        qb::bestEffort(close(handle));
        if (!temporaryPath.empty())
            qb::bestEffort(m_system.remove(temporaryPath));
        return fault->code;
    }
    named(pathOf(handle), target);
    forget(handle);
    return m_system.publishNew(handle, temporaryPath, target);
}

int FaultyHost::syncFolder(const std::string& path) {
    if (const Fault* fault = strike(Op::SyncFolder, path))
        return fault->code;
    const int code = m_system.syncFolder(path);
    if (code == 0) {
        const std::lock_guard<std::recursive_mutex> lock(m_counting);
        // The path is that of a file in the folder, not of the folder itself; the names of all
        // files published there become durable together.
        m_unsyncedNames.erase(folderOf(path));
    }
    return code;
}

int FaultyHost::remove(const std::string& path) {
    if (const Fault* fault = strike(Op::Remove, path))
        return fault->code;
    const std::lock_guard<std::recursive_mutex> lock(m_counting);
    // The marks go with the file, so a new one made later under this path does not inherit them.
    m_unsynced.erase(path);
    m_bornUnsynced.erase(path);
    m_unsyncedNames[folderOf(path)].erase(path);
    return m_system.remove(path);
}

int FaultyHost::link(const std::string& existing, const std::string& newPath) {
    if (const Fault* fault = strike(Op::Link, newPath))
        return fault->code;
    return m_system.link(existing, newPath);
}

bool FaultyHost::isSameFile(Handle handle, const std::string& path) {
    return m_system.isSameFile(handle, path);
}

int FaultyHost::lock(Handle handle, qb::Lock kind) {
    if (const Fault* fault = strike(Op::Lock, pathOf(handle)))
        return fault->code;
    return m_system.lock(handle, kind);
}

int FaultyHost::identityAt(const std::string& path, qb::FileIdentity& identity) {
    if (const Fault* fault = strike(Op::Identity, path))
        return fault->code;
    return m_system.identityAt(path, identity);
}

// Op has no value for stamps and written times, so these calls pass straight through and can be
// neither struck nor counted.
int FaultyHost::stamp(Handle handle, qb::FileStamp& stamp) {
    return m_system.stamp(handle, stamp);
}

int FaultyHost::writtenTime(Handle handle, std::int64_t& time) {
    return m_system.writtenTime(handle, time);
}

int FaultyHost::setWrittenTime(Handle handle, std::int64_t time) {
    return m_system.setWrittenTime(handle, time);
}

const char* nameOf(FaultyHost::Op op) {
    using Op = FaultyHost::Op;
    // Without a default case, compilers can warn when a new operation lacks its name here.
    switch (op) {
    case Op::Open:
        return "Open";
    case Op::Read:
        return "Read";
    case Op::Write:
        return "Write";
    case Op::CopyRange:
        return "CopyRange";
    case Op::Size:
        return "Size";
    case Op::Truncate:
        return "Truncate";
    case Op::Sync:
        return "Sync";
    case Op::Close:
        return "Close";
    case Op::InspectTarget:
        return "InspectTarget";
    case Op::CreateTemporary:
        return "CreateTemporary";
    case Op::Publish:
        return "Publish";
    case Op::Link:
        return "Link";
    case Op::Lock:
        return "Lock";
    case Op::Identity:
        return "Identity";
    case Op::Remove:
        return "Remove";
    case Op::SyncFolder:
        return "SyncFolder";
    case Op::OpenFolder:
        return "OpenFolder";
    }
    return "?";
}

} // namespace fixtures
