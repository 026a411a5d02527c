#include "archive/edit.h"

#include "archive/cdf_build.h"
#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/entry_data.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/names.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>

namespace qb {

namespace {

constexpr std::size_t kPiece = 1024 * 1024;
// The undo file of an in-place change. The first version recorded nothing about the archive
// outside the range; it is read still, but one marked unfinished is never applied.
constexpr char kUndoMagicV1[8] = {'Q', 'B', 'U', 'N', 'D', 'O', '1', '\n'};
constexpr char kUnfinishedMagicV1[8] = {'Q', 'B', 'U', 'N', 'D', 'O', 'R', '\n'};
constexpr char kUndoMagic[8] = {'Q', 'B', 'U', 'N', 'D', 'O', '2', '\n'};
// The same undo file while the change it records is being written, or once a restore from it
// has begun: either may be cut short, leaving the range part old and part new, which only
// the undo file can then put right.
constexpr char kUnfinishedMagic[8] = {'Q', 'B', 'U', 'N', 'D', 'U', '2', '\n'};
constexpr std::int64_t kUndoHeaderV1 = 8 + 5 * 8;
constexpr std::int64_t kUndoHeader = 8 + 6 * 8;
// The record beside ARCHIVE.bak.
constexpr char kRecordMagic[8] = {'Q', 'B', 'B', 'A', 'C', 'K', '1', '\n'};
constexpr std::int64_t kRecordLength = 8 + 2 * 5 * 8;

void check(int code) {
    if (code != 0)
        throw IoError(code);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string entryLabel(std::int32_t index, const NameField& name) {
    return "#" + std::to_string(std::int64_t{index} + 1) + " " + quoted(entryNameText(name));
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The next code point of UTF-8 text, or U+FFFF for a malformed sequence (never in Windows-1252).
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) > text.size())
        return 0xFFFF;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i++]);
        if ((next & 0xC0) != 0x80)
            return 0xFFFF;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

// The Windows-1252 byte for a code point, or -1.
int windows1252Byte(char32_t c) {
    static const std::array<char16_t, 256> decoded = [] {
        std::array<char16_t, 256> table{};
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[static_cast<std::size_t>(b)] = static_cast<char>(b);
        decodeWindows1252(all, table.data());
        return table;
    }();
    for (int b = 0; b < 256; ++b)
        if (decoded[static_cast<std::size_t>(b)] == c)
            return b;
    return -1;
}

// Whether anything stands at path.
bool present(const std::string& path) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    return target.kind != SaveTarget::Kind::Nothing;
}

void removeIfThere(const std::string& path) {
    if (present(path))
        check(fileHost().remove(path));
}

// A new file beside target, written and read back, made durable, then put in target's place
// (or, with Overwrite::Refused, given target's name only where nothing stands there by then).
// Destroyed before that, it leaves nothing behind.
class NewFile {
public:
    explicit NewFile(const std::string& target, Overwrite overwrite = Overwrite::Allowed)
        : m_target(target), m_overwrite(overwrite) {
        check(fileHost().createTemporary(target, m_handle, m_path));
        m_open = true;
        holdTemporary(m_handle);
    }
    ~NewFile() {
        if (!m_open)
            return;
        fileHost().close(m_handle);
        if (!m_path.empty())
            fileHost().remove(m_path);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // progress hears the bytes written so far against total, as they are written.
    void reportTo(const std::function<void(std::int64_t, std::int64_t)>& progress,
                  std::int64_t total) {
        m_progress = progress;
        m_total = total;
    }

    // Writes at position; contiguous writes are gathered into large ones.
    void write(std::int64_t position, const void* data, std::size_t n) {
        if (position != m_bufferStart + std::int64_t(m_buffer.size()) ||
            m_buffer.size() + n > kBuffer)
            flush();
        if (m_buffer.empty())
            m_bufferStart = position;
        if (n >= kBuffer) {
            writeAndCompare(position, static_cast<const char*>(data), n);
            return;
        }
        const char* bytes = static_cast<const char*>(data);
        m_buffer.insert(m_buffer.end(), bytes, bytes + n);
    }
    // n bytes of another open file, by the host's file-to-file copy where it takes it, which
    // spares two copies through memory; then compared with the source read again.
    void copy(FileHost::Handle from, std::int64_t fromPosition, std::int64_t position,
              std::int64_t n) {
        flush();
        // The comparison of each part runs beside the copy of the next: both read the page
        // cache, and neither waits for the other. Only while the host copies by itself, whose
        // calls name their positions: a host that declines gets the plain copy, and one that
        // moves a file position must not be read from two threads, so the rest goes in turn.
        constexpr std::int64_t kPart = 16 * 1024 * 1024;
        const FileHost::Handle to = m_handle;
        const auto compare = [=](std::int64_t at, std::int64_t part) {
            std::vector<char> source, copied;
            for (std::int64_t done = 0; done < part;) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(part - done, static_cast<std::int64_t>(kBuffer)));
                if (!readExactly(from, fromPosition + at + done, source, want) ||
                    !readExactly(to, position + at + done, copied, want) ||
                    std::memcmp(source.data(), copied.data(), want) != 0)
                    return false;
                done += static_cast<std::int64_t>(want);
            }
            return true;
        };
        std::future<bool> compared;
        bool same = true;
        std::int64_t at = 0;
        while (at < n) {
            const std::int64_t part = std::min(n - at, kPart);
            std::int64_t copied = 0;
            while (copied < part) {
                std::size_t done = 0;
                check(fileHost().copyRange(from, fromPosition + at + copied, to,
                                           position + at + copied,
                                           static_cast<std::size_t>(part - copied), done));
                if (done == 0)
                    break;
                copied += static_cast<std::int64_t>(done);
            }
            if (copied < part) {
                // Declined: what is left goes the plain way, compared as it goes.
                if (compared.valid())
                    same = compared.get() && same;
                copyFileBytes(from, fromPosition + at + copied, to, position + at + copied,
                              n - at - copied);
                same = compare(at, n - at) && same;
                tell(n - at);
                break;
            }
            if (compared.valid())
                same = compared.get() && same;
            compared = std::async(std::launch::async, compare, at, part);
            at += part;
            tell(part);
        }
        if (compared.valid())
            same = compared.get() && same;
        m_same = m_same && same;
        noteWritten(position, position + n);
    }
    void finish() {
        flush();
        check(fileHost().sync(m_handle));
    }
    // Whether the file is exactly length bytes, each written once and read back as written.
    bool matches(std::int64_t length) {
        std::int64_t size = 0;
        check(fileHost().size(m_handle, size));
        if (!m_same || size != length)
            return false;
        std::sort(m_written.begin(), m_written.end());
        std::int64_t end = 0;
        for (const auto& [start, stop] : m_written) {
            if (start != end)
                return false;
            end = stop;
        }
        return end == length;
    }
    // Takes target's name; syncedNames then makes the name durable.
    void place() {
        m_open = false;
        check(m_overwrite == Overwrite::Refused ? fileHost().publishNew(m_handle, m_path, m_target)
                                                : fileHost().publish(m_handle, m_path, m_target));
    }
    // The file as written so far: what stays of it once it is placed.
    FileStamp stamp() {
        FileStamp stamp;
        check(fileHost().stamp(m_handle, stamp));
        return stamp;
    }

private:
    std::string m_target;
    Overwrite m_overwrite;
    std::string m_path; // empty for a file with no name yet
    FileHost::Handle m_handle = -1;
    bool m_open = false;
    static constexpr std::size_t kBuffer = 1024 * 1024;
    std::vector<char> m_buffer;
    std::int64_t m_bufferStart = 0;
    std::vector<char> m_readBack;
    bool m_same = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_written; // ranges, merged when adjoining
    std::function<void(std::int64_t, std::int64_t)> m_progress;
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;

    void tell(std::int64_t n) {
        m_done += n;
        if (m_progress)
            m_progress(m_done, m_total);
    }

    void flush() {
        if (!m_buffer.empty())
            writeAndCompare(m_bufferStart, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    // Each piece is read back as soon as it is written, while its bytes are still in the
    // processor's cache: the page cache serves this read and any later one alike, so a second
    // pass over the whole file after the sync would see nothing more, at the cost of reading it
    // all again.
    void writeAndCompare(std::int64_t position, const char* bytes, std::size_t n) {
        writeAllAt(m_handle, position, bytes, n);
        for (std::size_t at = 0; at < n;) {
            const std::size_t want = std::min(n - at, kBuffer);
            if (!readExactly(m_handle, position + std::int64_t(at), m_readBack, want) ||
                std::memcmp(m_readBack.data(), bytes + at, want) != 0)
                m_same = false;
            at += want;
        }
        noteWritten(position, position + std::int64_t(n));
        tell(std::int64_t(n));
    }
    void noteWritten(std::int64_t start, std::int64_t stop) {
        if (!m_written.empty() && m_written.back().second == start)
            m_written.back().second = stop;
        else
            m_written.emplace_back(start, stop);
    }
    // n bytes at position into buffer; false when the file ends first.
    static bool readExactly(FileHost::Handle handle, std::int64_t position,
                            std::vector<char>& buffer, std::size_t n) {
        buffer.resize(std::max(buffer.size(), n));
        for (std::size_t got = 0; got < n;) {
            std::size_t done = 0;
            check(fileHost().readAt(handle, position + std::int64_t(got), buffer.data() + got,
                                    n - got, done));
            if (done == 0)
                return false;
            got += done;
        }
        return true;
    }
};

// Reads n bytes at offset in pieces, handing each to sink.
template <typename Sink>
void readPieces(CheckedFile& file, std::int64_t offset, std::int64_t n, Sink&& sink) {
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(n, kPiece)));
    file.seek(offset);
    while (n > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(n, kPiece));
        file.read(piece.data(), take);
        sink(piece.data(), take);
        n -= static_cast<std::int64_t>(take);
    }
}

struct Hasher {
    Hasher() : state(XXH3_createState()) {
        if (state == nullptr)
            throw std::bad_alloc();
        XXH3_64bits_reset(state);
    }
    ~Hasher() { XXH3_freeState(state); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void add(const void* data, std::size_t n) { XXH3_64bits_update(state, data, n); }
    std::uint64_t value() const { return XXH3_64bits_digest(state); }
    XXH3_state_t* state;
};

// Per-span hashes from readSpans' pieces, which come span by span: into hashes[slots[k]].
class SpanHashes {
public:
    SpanHashes(std::vector<std::uint64_t>& hashes, const std::vector<std::size_t>& slots)
        : m_hashes(hashes), m_slots(slots) {}
    // Whether k starts a new span.
    bool next(std::size_t k) {
        if (k == m_current)
            return false;
        finish();
        m_current = k;
        XXH3_64bits_reset(m_hash.state);
        return true;
    }
    void add(const char* data, std::size_t n) { m_hash.add(data, n); }
    void finish() {
        if (m_current != kNone)
            m_hashes[m_slots[m_current]] = m_hash.value();
        m_current = kNone;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::uint64_t>& m_hashes;
    const std::vector<std::size_t>& m_slots;
    Hasher m_hash;
    std::size_t m_current = kNone;
};

void putInt64(std::vector<std::uint8_t>& out, std::int64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

std::int64_t getInt64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

// XXH3-64 of the archive's header and table (as far as its first length bytes hold them), but
// for the bytes of one range (an in-place change's own); false when they hold no whole header.
bool tableHash(CheckedFile& file, std::uint64_t& hash, std::int64_t length, std::int64_t skipAt = 0,
               std::int64_t skipped = 0) {
    if (length < kHeaderSize || file.size() < length)
        return false;
    file.seek(0);
    const ArchiveHeader header = readArchiveHeader(file);
    const std::int64_t tableEnd = std::clamp<std::int64_t>(
        kHeaderSize + kRecordSize * std::int64_t{header.count}, kHeaderSize, length);
    Hasher hasher;
    const auto add = [&](const char* data, std::size_t n) { hasher.add(data, n); };
    const std::int64_t before = std::clamp<std::int64_t>(skipAt, 0, tableEnd);
    const std::int64_t after = std::clamp<std::int64_t>(skipAt + skipped, before, tableEnd);
    readPieces(file, 0, before, add);
    readPieces(file, after, tableEnd - after, add);
    hash = hasher.value();
    return true;
}

// What an in-place change overwrote: one range of the archive, and the archive's length before.
struct Undo {
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    std::int64_t position = 0;
    std::uint64_t newHash = 0;     // of the range as the change left it
    std::uint64_t outsideHash = 0; // of the header and table but for the range, before and after
    bool checksOutside = true;     // false for the first version, which lacks outsideHash
    std::vector<std::uint8_t> oldBytes;
    bool unfinished = false; // the change or a restore from it may have been cut short
};

void writeUndo(const std::string& archive, const Undo& undo) {
    const char* magic = undo.unfinished ? kUnfinishedMagic : kUndoMagic;
    std::vector<std::uint8_t> bytes(magic, magic + sizeof kUndoMagic);
    putInt64(bytes, undo.oldLength);
    putInt64(bytes, undo.newLength);
    putInt64(bytes, undo.position);
    putInt64(bytes, static_cast<std::int64_t>(undo.oldBytes.size()));
    putInt64(bytes, static_cast<std::int64_t>(undo.newHash));
    putInt64(bytes, static_cast<std::int64_t>(undo.outsideHash));
    bytes.insert(bytes.end(), undo.oldBytes.begin(), undo.oldBytes.end());
    NewFile file(undoPath(archive));
    file.write(0, bytes.data(), bytes.size());
    file.finish();
    file.place();
    // The way back must outlast a power cut before the archive is written over.
    check(fileHost().syncFolder(undoPath(archive)));
}

bool magicIs(const std::uint8_t* head, const char (&magic)[8]) {
    return std::memcmp(head, magic, sizeof magic) == 0;
}

Undo readUndo(const std::string& path) {
    CheckedFile file;
    file.bind(path);
    file.openForReading();
    const std::int64_t length = file.size();
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kUndoHeader));
    file.read(head.data(), static_cast<std::size_t>(std::min(length, kUndoHeader)));
    Undo undo;
    undo.checksOutside = magicIs(head.data(), kUndoMagic) || magicIs(head.data(), kUnfinishedMagic);
    undo.unfinished =
        magicIs(head.data(), kUnfinishedMagic) || magicIs(head.data(), kUnfinishedMagicV1);
    const bool older =
        magicIs(head.data(), kUndoMagicV1) || magicIs(head.data(), kUnfinishedMagicV1);
    const std::int64_t headLength = undo.checksOutside ? kUndoHeader : kUndoHeaderV1;
    if ((undo.checksOutside || older) && length >= headLength) {
        undo.oldLength = getInt64(&head[8]);
        undo.newLength = getInt64(&head[16]);
        undo.position = getInt64(&head[24]);
        const std::int64_t count = getInt64(&head[32]);
        undo.newHash = static_cast<std::uint64_t>(getInt64(&head[40]));
        if (undo.checksOutside)
            undo.outsideHash = static_cast<std::uint64_t>(getInt64(&head[48]));
        if (count >= 0 && count == length - headLength) {
            // A change writes inside the archive as it was and never shortens it; numbers past
            // that, or past what 32-bit offsets address, come from no change of this program.
            if (undo.oldLength < 0 || undo.oldLength > undo.newLength ||
                undo.newLength > kLargestArchive || undo.position < 0 ||
                undo.position > undo.oldLength || count > undo.oldLength - undo.position)
                throw Failure(
                    baseName(path) + " is damaged: it records " + std::to_string(count) +
                    " bytes at offset " + std::to_string(undo.position) + " of an archive of " +
                    std::to_string(undo.oldLength) + " bytes made " +
                    std::to_string(undo.newLength) +
                    " bytes long, which no change of this program does; nothing restored");
            undo.oldBytes.resize(static_cast<std::size_t>(count));
            file.seek(headLength);
            file.read(undo.oldBytes.data(), undo.oldBytes.size());
            return undo;
        }
    }
    throw Failure(path + " is not an undo file of this program");
}

// Sets the undo file's magic in place, durably.
void markUndo(const std::string& path, const char (&magic)[8]) {
    CheckedFile file;
    file.bind(path);
    file.open();
    file.write(magic, sizeof magic);
    check(fileHost().sync(file.handle()));
    file.close();
}

// What a file was when a backup was made of it or for it: its stamp and its header and table.
struct Sight {
    FileStamp stamp;
    std::uint64_t tableHash = 0;

    bool operator==(const Sight& other) const {
        return stamp == other.stamp && tableHash == other.tableHash;
    }
    bool operator!=(const Sight& other) const { return !(*this == other); }
};

// An open archive as it is now; false when it holds no whole header and table.
bool sightOf(CheckedFile& file, Sight& sight) {
    check(fileHost().stamp(file.handle(), sight.stamp));
    return tableHash(file, sight.tableHash, sight.stamp.length);
}

// The record beside ARCHIVE.bak: the archive the rebuild published, and the old one it kept.
struct BackupRecord {
    Sight archive;
    Sight backup;
};

void putSight(std::vector<std::uint8_t>& out, const Sight& sight) {
    putInt64(out, static_cast<std::int64_t>(sight.stamp.volume));
    putInt64(out, static_cast<std::int64_t>(sight.stamp.file));
    putInt64(out, sight.stamp.length);
    putInt64(out, sight.stamp.written);
    putInt64(out, static_cast<std::int64_t>(sight.tableHash));
}

Sight getSight(const std::uint8_t* bytes) {
    Sight sight;
    sight.stamp.volume = static_cast<std::uint64_t>(getInt64(bytes));
    sight.stamp.file = static_cast<std::uint64_t>(getInt64(bytes + 8));
    sight.stamp.length = getInt64(bytes + 16);
    sight.stamp.written = getInt64(bytes + 24);
    sight.tableHash = static_cast<std::uint64_t>(getInt64(bytes + 32));
    return sight;
}

void writeRecord(const std::string& archive, const BackupRecord& record) {
    std::vector<std::uint8_t> bytes(kRecordMagic, kRecordMagic + sizeof kRecordMagic);
    putSight(bytes, record.archive);
    putSight(bytes, record.backup);
    NewFile file(backupRecordPath(archive));
    file.write(0, bytes.data(), bytes.size());
    file.finish();
    file.place();
}

// The record beside the archive's .bak; false when there is none of this program's.
bool readRecord(const std::string& archive, BackupRecord& record) {
    const std::string path = backupRecordPath(archive);
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.kind != SaveTarget::Kind::Regular || target.path != path)
        return false;
    CheckedFile file;
    file.bind(path);
    file.openForReading();
    if (file.size() != kRecordLength)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kRecordLength));
    file.read(bytes.data(), bytes.size());
    if (!magicIs(bytes.data(), kRecordMagic))
        return false;
    record.archive = getSight(bytes.data() + 8);
    record.backup = getSight(bytes.data() + 8 + 5 * 8);
    return true;
}

// What stands at ARCHIVE.bak, as far as the commands may touch it.
struct FoundBackup {
    enum class Kind {
        Nothing,
        Ours,    // the old archive its record names
        Foreign, // anything else: the user's, or an older version's without a record
    };
    Kind kind = Kind::Nothing;
    bool sameAsArchive = false;     // a second name of the archive itself
    bool archiveAsRecorded = false; // Ours, and the archive is still the one the rebuild left
    std::string why;                // Foreign: why it is not taken for a backup of ours
};

FoundBackup findBackup(const std::string& path) {
    const std::string bak = rebuildBackupPath(path);
    FoundBackup found;
    SaveTarget target;
    check(fileHost().inspectTarget(bak, target));
    if (target.kind == SaveTarget::Kind::Nothing)
        return found;
    found.kind = FoundBackup::Kind::Foreign;
    if (target.kind != SaveTarget::Kind::Regular || target.path != bak) {
        found.why = baseName(bak) + " is not a regular file";
        return found;
    }
    CheckedFile backup;
    backup.bind(bak);
    backup.openForReading();
    found.sameAsArchive = fileHost().isSameFile(backup.handle(), path);
    BackupRecord record;
    if (!readRecord(path, record)) {
        found.why = baseName(bak) + " has no record of the rebuild that made it (" +
                    baseName(backupRecordPath(path)) +
                    "), so it is not known to be a backup of this program";
        return found;
    }
    Sight sight;
    if (!sightOf(backup, sight) || sight != record.backup) {
        found.why = baseName(bak) + " is not the backup its record describes";
        return found;
    }
    found.kind = FoundBackup::Kind::Ours;
    try {
        CheckedFile archive;
        archive.bind(path);
        archive.openForReading();
        Sight now;
        found.archiveAsRecorded = sightOf(archive, now) && now == record.archive;
    } catch (const IoError&) {
        // No archive there, or not one to read: not the one the rebuild left.
    }
    return found;
}

// The second name of the .bak a restore gives the archive's place, so that a failure on the
// way leaves the .bak where it was.
std::string restoringPath(const std::string& archive) {
    return archive + ".restoring";
}

// Whether what stands at the restore's second name is one it left: the .bak by another name.
bool stagingOurs(const std::string& path) {
    if (!present(restoringPath(path)))
        return false;
    CheckedFile backup;
    backup.bind(rebuildBackupPath(path));
    try {
        backup.openForReading();
    } catch (const IoError&) {
        return false;
    }
    return fileHost().isSameFile(backup.handle(), restoringPath(path));
}

// Removes the program's own backup of a rebuild, its record, and a second name of it left by a
// restore cut off; anything else by the backup's name stays.
void removeOurBackup(const std::string& path, const FoundBackup& found) {
    if (found.kind == FoundBackup::Kind::Ours) {
        if (stagingOurs(path))
            check(fileHost().remove(restoringPath(path)));
        check(fileHost().remove(rebuildBackupPath(path)));
    }
    removeIfThere(backupRecordPath(path));
}

struct Source {
    NameField name{};
    std::string file;        // empty: the bytes come from the archive
    std::int64_t offset = 0; // in the archive
    std::int64_t size = 0;
    std::optional<std::uint64_t> hash; // a file's, as checked
};

// Refuses, by name, entries a rebuild cannot take as they stand: ones whose bytes are not all
// there, and for a new layout also ones over the table or over each other.
void refuseBroken(const ArchiveTable& table, bool layoutToo) {
    using Kind = Finding::Kind;
    std::vector<std::string> findings;
    for (const Finding& finding : checkTable(table)) {
        const bool broken = finding.kind == Kind::NegativeOffset ||
                            finding.kind == Kind::NegativeSize || finding.kind == Kind::PastEnd;
        const bool badLayout = finding.kind == Kind::OverTable || finding.kind == Kind::Overlap;
        if (!broken && !(layoutToo && badLayout))
            continue;
        const auto index = static_cast<std::int32_t>(finding.index - 1);
        findings.push_back(entryLabel(index, table.records[std::size_t(index)].name) + ": " +
                           finding.text);
    }
    if (findings.empty())
        return;
    std::string text = "Nothing written: ";
    const std::size_t shown = std::min<std::size_t>(findings.size(), 5);
    for (std::size_t i = 0; i < shown; ++i)
        text += (i ? "; " : "") + findings[i];
    if (findings.size() > shown)
        text += "; and " + std::to_string(findings.size() - shown) + " more";
    throw Failure(text + " (verify lists them all)");
}

// After a publish: a power cut must not undo a change reported done, so the folder's names are
// made durable. The change is in place by then, and counts as done, whatever the sync says; a
// failure says that it is not confirmed on the disk.
void syncNames(const std::string& target) {
    if (const int code = fileHost().syncFolder(target))
        throw Failure(target + " is written, but its folder could not be synced (" +
                      IoError::textFor(code) + "); a power cut may still undo the change");
}

// Writes header and sources as a new archive in target's place, data contiguous in order,
// after reading every part back. Keeps the old target (archive) as its .bak when asked. With
// Overwrite::Refused the new archive takes target's name only where nothing stands there, not
// even one made while it was written.
void writeArchive(const std::string& target, const ArchiveHeader& header,
                  const std::vector<Source>& sources, CheckedFile* archive, bool backup,
                  Overwrite overwrite = Overwrite::Allowed, const ArchiveSeen* seen = nullptr,
                  const std::function<void(std::int64_t, std::int64_t)>& progress = {}) {
    // A file by the backup's name that is not the program's own backup is never replaced.
    const FoundBackup found = archive != nullptr ? findBackup(target) : FoundBackup{};
    if (backup && archive != nullptr && found.kind == FoundBackup::Kind::Foreign)
        throw Failure("Nothing written: " + found.why + "; move it away, or use --no-backup");
    const auto count = static_cast<std::int64_t>(sources.size());
    const std::int64_t tableEnd = kHeaderSize + kRecordSize * count;
    std::int64_t end = tableEnd;
    for (const Source& source : sources)
        end += source.size;
    if (end > kLargestArchive)
        throw Failure("The new archive would be " + byteCount(end) + ", past the " +
                      byteCount(kLargestArchive) + " its 32-bit offsets can address");

    std::vector<std::int64_t> placed(sources.size()); // each entry's offset in the new archive
    {
        std::int64_t offset = tableEnd;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            placed[i] = offset;
            offset += sources[i].size;
        }
    }
    NewFile out(target, overwrite);
    out.reportTo(progress, end);
    Hasher newTable;
    {
        std::int64_t tableAt = 0;
        std::vector<std::uint8_t> bytes;
        appendHeader(bytes, static_cast<std::int32_t>(count));
        std::copy(header.prefix.begin(), header.prefix.end(), bytes.begin());
        encodeInt32(header.reserved, bytes.data() + 16);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            appendRecord(bytes, "", static_cast<std::int32_t>(placed[i]),
                         static_cast<std::int32_t>(sources[i].size));
            std::copy(sources[i].name.begin(), sources[i].name.end(), bytes.end() - kRecordSize);
            if (bytes.size() >= kPiece) {
                newTable.add(bytes.data(), bytes.size());
                out.write(tableAt, bytes.data(), bytes.size());
                tableAt += std::int64_t(bytes.size());
                bytes.clear();
            }
        }
        newTable.add(bytes.data(), bytes.size());
        out.write(tableAt, bytes.data(), bytes.size());
    }

    // The archive's entries through one large window, in the order their data lies; the files'
    // one by one. Entries whose data lies back to back, as in a compact archive, move as one
    // span, in pieces large enough to be written without gathering.
    std::vector<EntrySpan> spans;
    std::vector<std::int64_t> spanAt; // where each span goes in the new archive
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (!source.file.empty() || source.size == 0)
            continue;
        if (!spans.empty() && spans.back().offset + spans.back().size == source.offset &&
            spanAt.back() + spans.back().size == placed[i]) {
            spans.back().size += source.size;
            continue;
        }
        spans.push_back({source.offset, source.size});
        spanAt.push_back(placed[i]);
    }
    if (archive != nullptr && !spans.empty()) {
        // Large spans file to file; the rest through the window.
        std::vector<EntrySpan> small;
        std::vector<std::int64_t> smallAt;
        for (std::size_t k = 0; k < spans.size(); ++k) {
            if (spans[k].size >= std::int64_t(kPiece)) {
                out.copy(archive->handle(), spans[k].offset, spanAt[k], spans[k].size);
            } else {
                small.push_back(spans[k]);
                smallAt.push_back(spanAt[k]);
            }
        }
        spans.swap(small);
        spanAt.swap(smallAt);
    }
    if (archive != nullptr && !spans.empty()) {
        std::size_t current = spans.size();
        std::int64_t at = 0;
        readSpans(*archive, spans, [&](std::size_t k, const char* data, std::size_t n) {
            if (k != current) {
                current = k;
                at = spanAt[k];
            }
            out.write(at, data, n);
            at += static_cast<std::int64_t>(n);
        });
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (source.file.empty())
            continue;
        CheckedFile file;
        file.bind(source.file);
        file.openForReading();
        if (file.size() != source.size)
            throw Failure(source.file + " changed while the archive was being written");
        std::int64_t at = placed[i];
        Hasher hash;
        readPieces(file, 0, source.size, [&](const char* data, std::size_t n) {
            out.write(at, data, n);
            if (source.hash)
                hash.add(data, n);
            at += static_cast<std::int64_t>(n);
        });
        if (source.hash && hash.value() != *source.hash)
            throw Failure(source.file + " changed while the archive was being written");
    }
    out.finish();
    if (!out.matches(end))
        throw Failure("The new archive read back differs from what was written; nothing replaced");
    if (seen != nullptr)
        requireUnchanged(*archive, target, *seen);

    const std::string bak = rebuildBackupPath(target);
    const bool keep = backup && archive != nullptr;
    if (keep) {
        removeOurBackup(target, found);
        // The record first, then the backup's name: a backup never stands without the record
        // that says which archive it may be restored over.
        BackupRecord record;
        record.archive = {out.stamp(), newTable.value()};
        if (!sightOf(*archive, record.backup))
            throw Failure("The archive changed while it was being rebuilt; nothing replaced");
        writeRecord(target, record);
        // A second name costs no copy; a file system without links gets told so.
        const int linked = fileHost().link(target, bak);
        if (linked != 0) {
            fileHost().remove(backupRecordPath(target));
            throw Failure("Cannot keep " + baseName(bak) + " (" + IoError::textFor(linked) +
                          "); --no-backup goes on without it");
        }
    }
    try {
        out.place();
    } catch (...) {
        if (keep) {
            fileHost().remove(bak);
            fileHost().remove(backupRecordPath(target));
        }
        throw;
    }
    // The change before this one can be taken back until this one has taken the archive's
    // place; from now on restore takes back this one, from its .bak.
    if (keep)
        fileHost().remove(undoPath(target));
    // Without a backup of this change, an older one would take back more than the user expects.
    if (!backup && archive != nullptr) {
        fileHost().remove(undoPath(target));
        try {
            removeOurBackup(target, found);
        } catch (const Failure&) {
            // Left, it no longer matches the archive its record names: restore refuses it.
        }
    }
    syncNames(target);
}

std::vector<Source> sourcesOf(const ArchiveTable& table) {
    std::vector<Source> sources(table.records.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i].name = table.records[i].name;
        sources[i].offset = table.records[i].offset;
        sources[i].size = table.records[i].size;
    }
    return sources;
}

void requireIndex(const ArchiveTable& table, std::int32_t index) {
    if (index < 0 || std::size_t(index) >= table.records.size())
        throw Failure("There is no entry #" + std::to_string(std::int64_t{index} + 1) +
                      "; the archive has " + std::to_string(table.records.size()));
}

std::int64_t fileSize(const std::string& path) {
    CheckedFile file;
    file.bind(path);
    file.openForReading();
    return file.size();
}

std::string said(const EditOptions& options, const std::string& planned, const std::string& done) {
    return options.dryRun ? "would " + planned : done;
}

std::string backupNote(const std::string& archive, const EditOptions& options) {
    return options.backup ? "; restore takes it back from " + baseName(archive) + ".bak" : "";
}

// The file a path leads to through its symbolic links. An edit works on that file, so a link
// stays a link, and keeps its backups beside it, where restore through any name finds them.
std::string behindLinks(const std::string& path) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    return target.path;
}

} // namespace

ArchiveSeen seeTable(CheckedFile& archive, const ArchiveTable& table) {
    return seeArchive(archive,
                      {{0, kHeaderSize + kRecordSize * std::int64_t(table.records.size())}});
}

std::string openToChange(CheckedFile& archive, const std::string& named,
                         const EditOptions& options) {
    const std::string path = behindLinks(named);
    // A dry run needs only to read, so a read-only archive can be planned for.
    if (options.dryRun) {
        archive.bind(path);
        archive.openForReading();
        return path;
    }
    openLocked(archive, path, named, Lock::Exclusive);
    if (options.chosenIn)
        requireUnchanged(archive, path, *options.chosenIn);
    removeStaleTemporaries(path);
    return path;
}

ArchiveTable readWholeTable(CheckedFile& archive) {
    if (archive.size() < kHeaderSize)
        throw Failure("Nothing written: the archive is shorter than its " + byteCount(kHeaderSize) +
                      " header");
    ArchiveTable table = readTable(archive);
    const std::int32_t count = table.header.count;
    if (count < 0)
        throw Failure("Nothing written: the archive's entry count is negative (" +
                      std::to_string(count) + ")");
    if (table.cutShort())
        throw Failure("Nothing written: the table is cut short (" + std::to_string(count) +
                      " entries announced, " + std::to_string(table.records.size()) + " complete)");
    return table;
}

std::string entryNameText(const NameField& name) {
    return windows1252ToUtf8(nameText(name));
}

NameField encodeEntryName(std::string_view name) {
    std::string bytes;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = nextCodePoint(name, i);
        if (c == 0)
            throw Failure("An entry name cannot hold a zero byte");
        const int b = windows1252Byte(c);
        if (b < 0)
            throw Failure("The name " + quoted(std::string(name)) +
                          " has a character Windows-1252 cannot hold");
        bytes += static_cast<char>(b);
    }
    if (bytes.empty())
        throw Failure("An entry name cannot be empty");
    if (bytes.size() > kNameSize)
        throw Failure("The name " + quoted(std::string(name)) + " is " +
                      std::to_string(bytes.size()) + " bytes in Windows-1252; at most " +
                      std::to_string(kNameSize) + " fit");
    NameField field{};
    std::memcpy(field.data(), bytes.data(), bytes.size());
    return field;
}

std::uint64_t hashRange(CheckedFile& file, std::int64_t offset, std::int64_t n) {
    Hasher hash;
    readPieces(file, offset, n, [&](const char* data, std::size_t k) { hash.add(data, k); });
    return hash.value();
}

std::vector<std::uint64_t> hashEntries(CheckedFile& file, const std::vector<EntrySpan>& spans) {
    std::vector<std::uint64_t> hashes(spans.size());
    std::vector<std::size_t> slots(spans.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i] = i;
    SpanHashes hashing(hashes, slots);
    // Data no larger than the table itself, or 64 MiB, is held whole for the hashing.
    const std::int64_t held =
        std::max<std::int64_t>(INT64_C(64) << 20, std::int64_t(spans.size()) * kRecordSize);
    readSpansHeld(file, spans, held, [&](std::size_t k, const char* data, std::size_t n) {
        hashing.next(k);
        hashing.add(data, n);
    });
    hashing.finish();
    return hashes;
}

std::string byteCount(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string hashText(std::uint64_t hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[std::size_t(i)] = digits[hash & 15];
    return text;
}

std::string rebuildBackupPath(const std::string& archive) {
    return archive + ".bak";
}

std::string backupRecordPath(const std::string& archive) {
    return archive + ".bak.record";
}

std::string undoPath(const std::string& archive) {
    return archive + ".undo";
}

bool changeCutOff(const std::string& archive) {
    const std::string path = undoPath(behindLinks(archive));
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.kind != SaveTarget::Kind::Regular)
        return false;
    CheckedFile file;
    file.bind(path);
    file.openForReading();
    std::uint8_t head[sizeof kUnfinishedMagic] = {};
    if (file.size() < std::int64_t(sizeof head))
        return false;
    file.read(head, sizeof head);
    return magicIs(head, kUnfinishedMagic) || magicIs(head, kUnfinishedMagicV1);
}

void refuseWhileCutOff(const std::string& archive) {
    if (changeCutOff(archive))
        throw Failure("A change to " + archive + " was cut off; run restore first.");
}

void dropEarlierBackups(const std::string& archive) {
    try {
        const std::string path = behindLinks(archive);
        removeOurBackup(path, findBackup(path));
        if (!changeCutOff(path))
            removeIfThere(undoPath(path));
    } catch (const Failure&) {
    }
}

EditReport replaceOrGrow(const std::string& named, std::int32_t index, const std::string& file,
                         bool grow, const EditOptions& options) {
    CheckedFile archive;
    const std::string path = openToChange(archive, named, options);
    refuseWhileCutOff(named);
    const std::int64_t length = archive.size();
    if (length < kHeaderSize)
        throw Failure("Nothing written: the archive is shorter than its " + byteCount(kHeaderSize) +
                      " header");
    const ArchiveHeader header = readArchiveHeader(archive);
    if (index < 0 || index >= header.count)
        throw Failure("There is no entry #" + std::to_string(std::int64_t{index} + 1));
    const std::int64_t recordAt = kHeaderSize + kRecordSize * index;
    if (recordAt + kRecordSize > length)
        throw Failure("Nothing written: the table is cut short before entry #" +
                      std::to_string(std::int64_t{index} + 1));
    // Bytes appended behind a cut table would read as its missing records.
    if (const std::int32_t complete = recordsThatFit(length, header.count);
        grow && complete < header.count)
        throw Failure("Nothing written: the table is cut short (" + std::to_string(header.count) +
                      " entries announced, " + std::to_string(complete) + " complete)");
    archive.seek(recordAt);
    const EntryRecord record = readEntryRecord(archive);
    const std::string label = entryLabel(index, record.name);
    const ArchiveSeen seen = seeArchive(archive, {{0, kHeaderSize}, {recordAt, kRecordSize}});

    // The checks of the in-place Replace, in its order, before anything is written.
    if (record.offset < 0)
        throw Failure("The entry lies outside the archive: its offset " +
                      std::to_string(record.offset) + " is negative");
    archive.seek(record.offset);
    CheckedFile replacement;
    replacement.bind(file);
    replacement.openForReading();
    if (fileHost().isSameFile(archive.handle(), file))
        throw Failure("Cannot replace an entry with the open archive");
    const std::int64_t newSize = replacement.size();
    if (!grow && newSize > record.size)
        throw Failure("Replacement of " + std::to_string(newSize) +
                      " bytes does not fit the entry of " + std::to_string(record.size) + " bytes");
    const bool appending = newSize > record.size;
    const std::int64_t tableEnd =
        kHeaderSize + kRecordSize * std::max<std::int64_t>(header.count, 0);
    if (!appending && newSize > 0 && record.offset < tableEnd)
        throw Failure("The entry overlaps the archive's header or entry table");
    if (record.size < 0 || std::int64_t{record.offset} + record.size > length)
        throw Failure("The entry lies outside the archive");
    const EntrySpan span{record.offset, record.size};
    if (appending && length + newSize > kLargestArchive)
        throw Failure("Growing " + label + " to " + byteCount(newSize) +
                      " would end the archive at " + byteCount(length + newSize) + ", past the " +
                      byteCount(kLargestArchive) + " its 32-bit offsets can address");

    const std::string what = appending
                                 ? label + " with " + byteCount(newSize) + " appended at offset " +
                                       std::to_string(length) + " (its old " +
                                       byteCount(span.size) + " stay unused until compact)"
                                 : label + " with " + byteCount(newSize) + " written over its data";
    const std::string note =
        options.backup ? "; restore takes it back from " + baseName(path) + ".undo" : "";
    if (options.dryRun)
        return {"would replace " + what};
    requireUnchanged(archive, path, seen);

    Undo undo;
    undo.oldLength = length;
    undo.newLength = appending ? length + newSize : length;
    std::uint8_t newField[8];
    if (appending) {
        undo.position = recordAt + 12;
        undo.oldBytes.resize(8);
        archive.seek(undo.position);
        archive.read(undo.oldBytes.data(), 8);
        encodeInt32(static_cast<std::int32_t>(length), newField);
        encodeInt32(static_cast<std::int32_t>(newSize), newField + 4);
        undo.newHash = XXH3_64bits(newField, sizeof newField);
    } else {
        undo.position = span.offset;
        undo.oldBytes.resize(static_cast<std::size_t>(newSize));
        archive.seek(span.offset);
        archive.read(undo.oldBytes.data(), undo.oldBytes.size());
        undo.newHash = hashRange(replacement, 0, newSize);
    }
    // The header and table around the range, which neither the change nor a restore from it
    // touch: a restore checks that the archive still has them.
    if (!tableHash(archive, undo.outsideHash, length, undo.position,
                   static_cast<std::int64_t>(undo.oldBytes.size())))
        throw Failure("Nothing written: the archive is shorter than its header");
    removeOurBackup(path, findBackup(path));
    // Written over in place, the range is neither old nor new until the write ends: its old
    // bytes are kept in the undo file meanwhile even without a backup, so that restore can mend
    // a write cut off by a crash. Appended bytes are no such range: the undo file is marked
    // unfinished only while the record is written.
    undo.unfinished = !appending;
    writeUndo(path, undo);

    if (!appending) {
        try {
            replaceEntry(archive, span, replacement, newSize, [&](std::int64_t copied) {
                if (options.progress)
                    options.progress(copied, newSize);
            });
            if (options.backup)
                markUndo(undoPath(path), kUndoMagic);
        } catch (...) {
            // The old bytes go back (a failed copy has put them back itself), and the undo
            // file goes once they are seen in place.
            try {
                const std::uint64_t oldHash =
                    XXH3_64bits(undo.oldBytes.data(), undo.oldBytes.size());
                if (hashRange(archive, undo.position, newSize) != oldHash) {
                    writeAllAt(archive.handle(), undo.position, undo.oldBytes.data(),
                               undo.oldBytes.size());
                    check(fileHost().sync(archive.handle()));
                }
                if (hashRange(archive, undo.position, newSize) == oldHash)
                    fileHost().remove(undoPath(path));
            } catch (const Failure&) {
            }
            throw;
        }
        archive.close();
        // Done: without a backup, the old bytes are not kept past the change.
        if (!options.backup)
            check(fileHost().remove(undoPath(path)));
        return {"replaced " + what + note};
    }

    // Puts back what the change overwrote and drops the undo file that described it.
    const auto takeBack = [&] {
        try {
            writeAllAt(archive.handle(), undo.position, undo.oldBytes.data(), undo.oldBytes.size());
            fileHost().truncate(archive.handle(), length);
            fileHost().sync(archive.handle());
            fileHost().remove(undoPath(path));
        } catch (const Failure&) {
            // The undo file stays and restore can finish the job.
        }
    };
    try {
        std::int64_t at = length;
        readPieces(replacement, 0, newSize, [&](const char* data, std::size_t n) {
            writeAllAt(archive.handle(), at, data, n);
            at += static_cast<std::int64_t>(n);
            if (options.progress)
                options.progress(at - length, newSize);
        });
        check(fileHost().sync(archive.handle()));
        markUndo(undoPath(path), kUnfinishedMagic);
        writeAllAt(archive.handle(), undo.position, newField, sizeof newField);
    } catch (...) {
        takeBack();
        throw;
    }
    // From here the new state is whole; a failed sync only leaves it unconfirmed.
    check(fileHost().sync(archive.handle()));
    archive.close();
    if (options.backup)
        markUndo(undoPath(path), kUndoMagic);
    else
        check(fileHost().remove(undoPath(path)));
    return {"replaced " + what + note};
}

EditReport rebuildWith(const std::string& named, const std::vector<RebuildStep>& steps,
                       const EditOptions& options) {
    CheckedFile archive;
    const std::string path = openToChange(archive, named, options);
    refuseWhileCutOff(named);
    return rebuildOpened(archive, path, steps, options);
}

EditReport rebuildOpened(CheckedFile& archive, const std::string& path,
                         const std::vector<RebuildStep>& steps, const EditOptions& options) {
    const ArchiveTable table = readWholeTable(archive);
    refuseBroken(table, false);
    const ArchiveSeen seen = seeTable(archive, table);

    std::vector<Source> kept = sourcesOf(table);
    std::vector<bool> removed(kept.size(), false);
    std::vector<Source> added;
    EditReport report;
    for (const RebuildStep& step : steps) {
        if (step.kind == RebuildStep::Kind::Add) {
            Source source;
            source.name = step.name;
            source.file = step.file;
            source.size = fileSize(step.file);
            source.hash = step.fileHash;
            added.push_back(source);
            const std::string label = "#" + std::to_string(kept.size() + added.size()) + " " +
                                      quoted(entryNameText(step.name)) + " (" +
                                      byteCount(source.size) + ")";
            report.push_back(said(options, "add " + label, "added " + label));
            continue;
        }
        requireIndex(table, step.index);
        const auto i = std::size_t(step.index);
        if (removed[i])
            throw Failure(entryLabel(step.index, table.records[i].name) + " is removed already");
        const std::string label = entryLabel(step.index, table.records[i].name);
        switch (step.kind) {
        case RebuildStep::Kind::Remove:
            removed[i] = true;
            report.push_back(said(options, "remove " + label, "removed " + label));
            break;
        case RebuildStep::Kind::Rename: {
            kept[i].name = step.name;
            const std::string to = " to " + quoted(entryNameText(step.name));
            report.push_back(said(options, "rename " + label + to, "renamed " + label + to));
            break;
        }
        case RebuildStep::Kind::Replace: {
            kept[i].file = step.file;
            kept[i].offset = 0;
            kept[i].size = fileSize(step.file);
            kept[i].hash = step.fileHash;
            const std::string with = " with " + byteCount(kept[i].size);
            report.push_back(said(options, "replace " + label + with, "replaced " + label + with));
            break;
        }
        case RebuildStep::Kind::Add:
            break;
        }
    }
    std::size_t removals = 0;
    std::size_t renames = 0;
    std::size_t replacements = 0;
    for (const RebuildStep& step : steps) {
        removals += step.kind == RebuildStep::Kind::Remove;
        renames += step.kind == RebuildStep::Kind::Rename;
        replacements += step.kind == RebuildStep::Kind::Replace;
    }
    std::string counts;
    const auto count = [&](std::size_t n, const char* what) {
        if (n > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    count(replacements, "replaced");
    count(added.size(), "added");
    count(removals, "removed");
    count(renames, "renamed");
    std::vector<Source> sources;
    sources.reserve(kept.size() + added.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!removed[i])
            sources.push_back(kept[i]);
    sources.insert(sources.end(), added.begin(), added.end());
    if (options.dryRun)
        return report;
    writeArchive(path, table.header, sources, &archive, options.backup, Overwrite::Allowed, &seen,
                 options.progress);
    // Done, a command says so in one line; the dry run listed each step.
    if (report.size() > 1)
        report = {"applied " + std::to_string(report.size()) + " changes (" + counts + ")"};
    if (!report.empty())
        report.back() += backupNote(path, options);
    return report;
}

EditReport addEntry(const std::string& archive, const std::string& file, std::string_view name,
                    const EditOptions& options) {
    RebuildStep step;
    step.kind = RebuildStep::Kind::Add;
    step.name = encodeEntryName(name.empty() ? std::string_view(baseName(file)) : name);
    step.file = file;
    return rebuildWith(archive, {step}, options);
}

EditReport removeEntry(const std::string& archive, std::int32_t index, const EditOptions& options) {
    RebuildStep step;
    step.kind = RebuildStep::Kind::Remove;
    step.index = index;
    return rebuildWith(archive, {step}, options);
}

EditReport renameEntry(const std::string& archive, std::int32_t index, std::string_view newName,
                       const EditOptions& options) {
    RebuildStep step;
    step.kind = RebuildStep::Kind::Rename;
    step.index = index;
    step.name = encodeEntryName(newName);
    return rebuildWith(archive, {step}, options);
}

EditReport compactArchive(const std::string& named, const EditOptions& options) {
    CheckedFile archive;
    const std::string path = openToChange(archive, named, options);
    refuseWhileCutOff(named);
    const ArchiveTable table = readWholeTable(archive);
    refuseBroken(table, true);
    const ArchiveSeen seen = seeTable(archive, table);
    const std::vector<Source> sources = sourcesOf(table);
    std::int64_t end = kHeaderSize + kRecordSize * std::int64_t(sources.size());
    for (const Source& source : sources)
        end += source.size;
    const std::string what = byteCount(table.fileLength) + " to " + byteCount(end) + ", " +
                             std::to_string(sources.size()) + " entries";
    if (options.dryRun)
        return {"would compact " + what};
    writeArchive(path, table.header, sources, &archive, options.backup, Overwrite::Allowed, &seen,
                 options.progress);
    return {"compacted " + what + backupNote(path, options)};
}

namespace {
// Why pack passes over name in folder: only a regular file of the folder itself is packed, so
// that a listed name cannot reach outside it and a link is never followed. Empty when it is
// packed; a name that is not there is left to the open, which says so.
std::string whyPassedOver(const std::filesystem::path& folder, const std::string& name) {
    bool bare = name != "." && name != ".." &&
                name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
#ifdef _WIN32
    // There "a:b" is a stream of the file a, and "c:b" a file on drive c.
    bare = bare && name.find(':') == std::string::npos;
#endif
    if (!bare)
        return "is not a bare file name";
    std::error_code error;
    std::filesystem::file_status status;
    try {
        status = std::filesystem::symlink_status(folder / std::filesystem::u8path(name), error);
    } catch (const std::system_error&) { // not UTF-8, on Windows
        return "";
    }
    if (error || status.type() == std::filesystem::file_type::not_found)
        return "";
    if (std::filesystem::is_symlink(status))
        return "is a symbolic link";
    if (!std::filesystem::is_regular_file(status))
        return "is not a regular file";
    return "";
}

// An input's size; a failure names the input, not the archive being made.
std::int64_t inputSize(const std::string& file) {
    try {
        return fileSize(file);
    } catch (const Failure& failure) {
        throw Failure("Nothing written: " + file + ": " + failure.what());
    }
}
} // namespace

EditReport packFolder(const std::string& folder, const std::string& target,
                      const std::string& orderFile, const EditOptions& options,
                      std::vector<std::string>& skipped) {
    namespace fs = std::filesystem;
    std::error_code error;
    // u8path and u8string: plain strings are the ANSI code page's on Windows.
    const fs::path folderPath = fs::u8path(folder);
    if (!fs::is_directory(folderPath, error))
        throw Failure(folder + " is not a folder");
    if (present(target))
        throw Failure(target + " exists already; pack writes a new archive only");
    std::vector<std::string> listed;
    if (orderFile.empty()) {
        for (fs::directory_iterator it(folderPath, error), last; !error && it != last;
             it.increment(error))
            listed.push_back(it->path().filename().u8string());
        if (error)
            throw Failure(folder + ": " + error.message());
        std::sort(listed.begin(), listed.end());
    } else {
        CheckedFile list;
        list.bind(orderFile);
        list.openForReading();
        std::string text(static_cast<std::size_t>(list.size()), '\0');
        list.read(text.data(), text.size());
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t stop = text.find('\n', start);
            if (stop == std::string::npos)
                stop = text.size();
            std::string line = text.substr(start, stop - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                listed.push_back(line);
            start = stop + 1;
        }
    }
    std::vector<std::string> names;
    for (const std::string& name : listed) {
        const std::string why = whyPassedOver(folderPath, name);
        if (why.empty())
            names.push_back(name);
        else
            skipped.push_back(quoted(name) + " " + why + "; skipped");
    }
    std::vector<Source> sources;
    for (const std::string& name : names) {
        Source source;
        source.name = encodeEntryName(name);
        source.file = folder + "/" + name;
        source.size = inputSize(source.file);
        sources.push_back(source);
    }
    const std::string what = std::to_string(sources.size()) +
                             (sources.size() == 1 ? " file" : " files") + " from " + folder +
                             " into " + target;
    if (options.dryRun)
        return {"would pack " + what};
    writeArchive(target, ArchiveHeader{}, sources, nullptr, false, Overwrite::Refused, nullptr,
                 options.progress);
    return {"packed " + what};
}

namespace {
// A backup is taken back only as a regular file under its own name: a link or anything else
// planted there would take the archive's place, or have restore write where it leads.
void refuseUnlessRegular(const std::string& path) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.kind != SaveTarget::Kind::Regular || target.path != path)
        throw Failure(baseName(path) + " is not a regular file; nothing restored");
}
} // namespace

EditReport restoreArchive(const std::string& named, const EditOptions& options) {
    // Held from before the backups are looked at until the archive is restored.
    CheckedFile archive;
    const std::string path = openToChange(archive, named, options);
    const ArchiveSeen seen = seeArchive(archive);
    const std::string bak = rebuildBackupPath(path);
    const std::string undoFile = undoPath(path);
    const FoundBackup found = findBackup(path);
    const bool haveUndo = present(undoFile);
    // The .bak takes the last change back while the archive is still the one its rebuild left.
    // An .undo beside it is then the change before that rebuild's, which the rebuild removes
    // once done; a .bak that is the archive itself (a rebuild cut off before it took the
    // archive's place, or a restore cut off after) takes nothing back.
    if (found.kind == FoundBackup::Kind::Ours && found.archiveAsRecorded && !found.sameAsArchive) {
        {
            CheckedFile backup;
            backup.bind(bak);
            backup.openForReading();
            try {
                readWholeTable(backup);
            } catch (const Failure& failure) {
                std::string why = failure.what();
                const std::string nothing = "Nothing written: ";
                if (why.rfind(nothing, 0) == 0)
                    why.erase(0, nothing.size());
                throw Failure(baseName(bak) + " is not a readable CDF archive (" + why +
                              "); nothing restored");
            }
        }
        if (options.dryRun)
            return {"would restore " + path + " from " + baseName(bak)};
        // The backup takes the archive's place through a second name of its own; one left by a
        // restore cut off is ours only while it is the backup.
        const std::string staging = restoringPath(path);
        if (stagingOurs(path))
            check(fileHost().remove(staging));
        else if (present(staging))
            throw Failure(baseName(staging) + " is in the way; nothing restored");
        requireUnchanged(archive, path, seen);
        check(fileHost().link(bak, staging));
        FileHost::Handle handle = -1;
        const int opened = fileHost().open(staging, Access::ReadOnly, handle);
        if (opened != 0) {
            fileHost().remove(staging);
            throw IoError(opened);
        }
        check(fileHost().publish(handle, staging, path));
        fileHost().remove(bak);
        fileHost().remove(backupRecordPath(path));
        if (haveUndo)
            fileHost().remove(undoFile);
        syncNames(path);
        return {"restored " + path + " from " + baseName(bak)};
    }
    if (!haveUndo) {
        if (found.kind == FoundBackup::Kind::Nothing)
            throw Failure("Nothing to restore: neither " + baseName(bak) + " nor " +
                          baseName(undoFile) + " exists");
        if (found.sameAsArchive)
            throw Failure("Nothing to restore: " + baseName(bak) +
                          " is the archive itself, not an earlier version");
        if (found.kind == FoundBackup::Kind::Foreign)
            throw Failure(found.why + "; nothing restored");
        throw Failure(path + " was changed after the rebuild that kept " + baseName(bak) +
                      "; nothing restored");
    }
    refuseUnlessRegular(undoFile);
    const Undo undo = readUndo(undoFile);
    if (undo.unfinished && !undo.checksOutside)
        throw Failure(baseName(undoFile) +
                      " is marked unfinished but comes from an older version, which recorded "
                      "nothing to check the archive against; nothing restored (remove it to go "
                      "on without it)");
    const auto n = static_cast<std::int64_t>(undo.oldBytes.size());
    const std::int64_t length = archive.size();
    // The change and a restore from it keep the archive between its old and new lengths, and
    // the range lies inside the old one; so even a restore that finishes one cut short (whose
    // range is part old, part new) writes only the kept bytes over that range and shortens
    // the archive by no more than the change added. Neither touches the header and table
    // around the range, which must be as the change found them.
    const bool lengthFits = length >= undo.oldLength && length <= undo.newLength;
    std::uint64_t outside = 0;
    const bool outsideFits =
        !undo.checksOutside ||
        (lengthFits && tableHash(archive, outside, undo.oldLength, undo.position, n) &&
         outside == undo.outsideHash);
    const std::uint64_t now = lengthFits ? hashRange(archive, undo.position, n) : 0;
    const bool changed = undo.unfinished || (length == undo.newLength && now == undo.newHash);
    const bool halfRestored =
        lengthFits && now == XXH3_64bits(undo.oldBytes.data(), undo.oldBytes.size());
    if (!lengthFits || !outsideFits || (!changed && !halfRestored))
        throw Failure(path + " was changed after the change " + baseName(undoFile) +
                      " records; nothing restored");
    const std::string what = path + " from " + baseName(undoFile) + " (" + byteCount(n) +
                             " at offset " + std::to_string(undo.position) + ")";
    if (options.dryRun)
        return {"would restore " + what};
    requireUnchanged(archive, path, seen);
    if (!undo.checksOutside) {
        // An older version's undo file, checked as it could be: rewritten in this version's
        // form first, so that a restore cut off can be finished.
        Undo upgraded = undo;
        upgraded.unfinished = true;
        upgraded.checksOutside = true;
        if (!tableHash(archive, upgraded.outsideHash, undo.oldLength, undo.position, n))
            throw Failure(path + " was changed after the change " + baseName(undoFile) +
                          " records; nothing restored");
        writeUndo(path, upgraded);
    } else if (!undo.unfinished) {
        markUndo(undoFile, kUnfinishedMagic);
    }
    if (options.progress)
        options.progress(0, n);
    writeAllAt(archive.handle(), undo.position, undo.oldBytes.data(), undo.oldBytes.size());
    check(fileHost().sync(archive.handle()));
    if (options.progress)
        options.progress(n, n);
    if (length != undo.oldLength) {
        check(fileHost().truncate(archive.handle(), undo.oldLength));
        check(fileHost().sync(archive.handle()));
    }
    archive.close();
    check(fileHost().remove(undoFile));
    // A .bak that is the archive itself was left by a rebuild cut off before it took effect.
    if (found.kind == FoundBackup::Kind::Ours && found.sameAsArchive)
        removeOurBackup(path, found);
    return {"restored " + what};
}

} // namespace qb
