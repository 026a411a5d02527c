#include "faulty_host.h"

#include <algorithm>

namespace fixtures {

FaultyHost::FaultyHost() : m_previous(qb::setFileHost(this)), m_system(qb::systemFileHost()) {}

FaultyHost::~FaultyHost() {
    qb::setFileHost(m_previous);
}

int FaultyHost::calls(Op op) const {
    const auto found = m_calls.find(op);
    return found == m_calls.end() ? 0 : found->second;
}

const FaultyHost::Fault* FaultyHost::strike(Op op, const std::string& path, bool writing) {
    ++m_calls[op];
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        const Fault& fault = m_faults[i];
        if (fault.op != op || path.find(fault.pathPart) == std::string::npos ||
            (fault.writersOnly && !writing))
            continue;
        const int seen = m_seen[{op, i}]++;
        if (seen < fault.skip || seen >= fault.skip + fault.times)
            continue;
        if (fault.before)
            fault.before();
        if (fault.code != 0 || fault.cut)
            return &fault;
    }
    return nullptr;
}

std::string FaultyHost::pathOf(Handle handle) const {
    const auto found = m_paths.find(handle);
    return found == m_paths.end() ? std::string() : found->second;
}

int FaultyHost::open(const std::string& path, qb::Access access, Handle& handle) {
    if (const Fault* fault = strike(Op::Open, path, access == qb::Access::ReadWrite))
        return fault->code;
    const int code = m_system.open(path, access, handle);
    if (code == 0)
        m_paths[handle] = path;
    return code;
}

int FaultyHost::readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
                       std::size_t& done) {
    const Fault* fault = strike(Op::Read, pathOf(handle));
    if (fault && fault->code != 0)
        return fault->code;
    return m_system.readAt(handle, position, buffer, fault ? std::min(n, fault->limit) : n, done);
}

int FaultyHost::writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                        std::size_t& done) {
    const Fault* fault = strike(Op::Write, pathOf(handle));
    if (fault && fault->code != 0)
        return fault->code;
    return m_system.writeAt(handle, position, buffer, fault ? std::min(n, fault->limit) : n, done);
}

int FaultyHost::size(Handle handle, std::int64_t& size) {
    if (const Fault* fault = strike(Op::Size, pathOf(handle)))
        return fault->code;
    return m_system.size(handle, size);
}

int FaultyHost::close(Handle handle) {
    const std::string path = pathOf(handle);
    m_paths.erase(handle);
    const int code = m_system.close(handle);
    // The descriptor is gone either way, as after a failed close on a real system.
    if (const Fault* fault = strike(Op::Close, path))
        return fault->code;
    return code;
}

int FaultyHost::createTemporary(const std::string& target, Handle& handle,
                                std::string& temporaryPath) {
    if (const Fault* fault = strike(Op::CreateTemporary, target))
        return fault->code;
    const int code = m_system.createTemporary(target, handle, temporaryPath);
    if (code == 0)
        m_paths[handle] = temporaryPath;
    return code;
}

int FaultyHost::sync(Handle handle) {
    if (const Fault* fault = strike(Op::Sync, pathOf(handle)))
        return fault->code;
    return m_system.sync(handle);
}

int FaultyHost::rename(const std::string& from, const std::string& to) {
    if (const Fault* fault = strike(Op::Rename, to))
        return fault->code;
    return m_system.rename(from, to);
}

int FaultyHost::remove(const std::string& path) {
    return m_system.remove(path);
}

int FaultyHost::link(const std::string& existing, const std::string& newPath) {
    if (const Fault* fault = strike(Op::Link, newPath))
        return fault->code;
    return m_system.link(existing, newPath);
}

int FaultyHost::resize(Handle handle, std::int64_t length) {
    if (const Fault* fault = strike(Op::Resize, pathOf(handle)))
        return fault->code;
    return m_system.resize(handle, length);
}

bool FaultyHost::exists(const std::string& path) {
    return m_system.exists(path);
}

bool FaultyHost::isSameFile(Handle handle, const std::string& path) {
    return m_system.isSameFile(handle, path);
}

} // namespace fixtures
