#include "archive/undo.h"

#include "archive/cdf_format.h"
#include "archive/failure.h"
#include "archive/hash.h"
#include "archive/names.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qb {

namespace {

// The undo file of an in-place change. The first version recorded nothing about the archive
// outside the range; it is read still, but one marked unfinished is never applied. The second
// kept the old bytes right behind its header.
constexpr char kUndoMagicV1[8] = {'Q', 'B', 'U', 'N', 'D', 'O', '1', '\n'};
constexpr char kUnfinishedMagicV1[8] = {'Q', 'B', 'U', 'N', 'D', 'O', 'R', '\n'};
constexpr char kUndoMagicV2[8] = {'Q', 'B', 'U', 'N', 'D', 'O', '2', '\n'};
constexpr char kUnfinishedMagicV2[8] = {'Q', 'B', 'U', 'N', 'D', 'U', '2', '\n'};
// The same undo file while the change it records is being written, or once a restore from it
// has begun: either may be cut short, leaving the range part old and part new, which only
// the undo file can then put right.
constexpr char kUndoMagic[8] = {'Q', 'B', 'U', 'N', 'D', 'O', '3', '\n'};
constexpr char kUnfinishedMagic[8] = {'Q', 'B', 'U', 'N', 'D', 'U', '3', '\n'};
constexpr std::int64_t kUndoHeaderV1 = 8 + 5 * 8;
constexpr std::int64_t kUndoHeaderV2 = 8 + 6 * 8;
// The third records where its old bytes begin: at the place within a 4 KiB page where they
// stood in the archive, so that the kernel copies them whole pages at a time (and a
// copy-on-write file system shares the blocks) both ways.
constexpr std::int64_t kUndoHeader = 8 + 7 * 8;
constexpr std::int64_t kUndoPage = 4096;
// The first bytes a change finishing rewrites: the mark and the fields up to the new range's
// hash, all within the first sector, so that one write makes them whole.
constexpr std::int64_t kUndoDoneHead = 8 + 5 * 8;
// The record beside ARCHIVE.bak.
constexpr char kRecordMagic[8] = {'Q', 'B', 'B', 'A', 'C', 'K', '1', '\n'};
constexpr std::int64_t kRecordLength = 8 + 2 * 5 * 8;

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

bool magicIs(const std::uint8_t* head, const char (&magic)[8]) {
    return std::memcmp(head, magic, sizeof magic) == 0;
}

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

KeptFile keptFileAt(const std::string& path, std::initializer_list<const char*> marks) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.kind == SaveTarget::Kind::Nothing && target.path == path)
        return KeptFile::Nothing;
    if (target.kind != SaveTarget::Kind::Regular || target.path != path)
        return KeptFile::Foreign;
    CheckedFile file;
    if (!openIfStillThere(file, path))
        return KeptFile::Nothing;
    std::uint8_t head[8] = {};
    if (file.size() < std::int64_t(sizeof head))
        return KeptFile::Foreign;
    file.read(head, sizeof head);
    for (const char* mark : marks)
        if (std::memcmp(head, mark, sizeof head) == 0)
            return KeptFile::Ours;
    return KeptFile::Foreign;
}

} // namespace

bool openIfStillThere(CheckedFile& file, const std::string& path) {
    file.bind(path);
    try {
        file.openForReading();
    } catch (const IoError& failure) {
        if (failure.code() == io::FileNotFound)
            return false;
        throw;
    }
    return true;
}

KeptFile undoFileAt(const std::string& path) {
    return keptFileAt(path, {kUndoMagicV1, kUnfinishedMagicV1, kUndoMagicV2, kUnfinishedMagicV2,
                             kUndoMagic, kUnfinishedMagic});
}

KeptFile recordFileAt(const std::string& path) {
    return keptFileAt(path, {kRecordMagic});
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

namespace {

std::int64_t oldBytesAt(std::int64_t position) {
    return kUndoHeader + ((position - kUndoHeader) % kUndoPage + kUndoPage) % kUndoPage;
}

std::vector<std::uint8_t> undoHead(const Undo& undo, std::int64_t n, std::uint64_t newHash) {
    const char* magic = undo.unfinished ? kUnfinishedMagic : kUndoMagic;
    std::vector<std::uint8_t> bytes(magic, magic + sizeof kUndoMagic);
    putInt64(bytes, undo.oldLength);
    putInt64(bytes, undo.newLength);
    putInt64(bytes, undo.position);
    putInt64(bytes, n);
    putInt64(bytes, static_cast<std::int64_t>(newHash));
    putInt64(bytes, static_cast<std::int64_t>(undo.outsideHash));
    putInt64(bytes, oldBytesAt(undo.position));
    bytes.resize(static_cast<std::size_t>(oldBytesAt(undo.position)));
    return bytes;
}

// Writes the undo file whole, its head and then put(file, where the old bytes go), and makes it
// and its name durable.
template <typename Put>
void saveUndo(const std::string& archive, const std::vector<std::uint8_t>& head, Put&& put) {
    SavedFile file(undoPath(archive), Overwrite::Allowed, SaveStrategy::AtomicRename);
    file.write(head.data(), head.size());
    put(file, static_cast<std::int64_t>(head.size()));
    file.finish();
    file.commit();
    // The way back must outlast a power cut before the archive is written over.
    check(fileHost().syncFolder(undoPath(archive)));
}

// Reads an undo file's head: its fields into undo (but the old bytes), where the old bytes
// begin and how many there are. Refuses what is not an undo file of this program.
void readUndoHead(CheckedFile& file, const std::string& path, Undo& undo, std::int64_t& at,
                  std::int64_t& count) {
    const std::int64_t length = file.size();
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kUndoHeader));
    file.seek(0);
    file.read(head.data(), static_cast<std::size_t>(std::min(length, kUndoHeader)));
    const bool v1 = magicIs(head.data(), kUndoMagicV1) || magicIs(head.data(), kUnfinishedMagicV1);
    const bool v2 = magicIs(head.data(), kUndoMagicV2) || magicIs(head.data(), kUnfinishedMagicV2);
    const bool v3 = magicIs(head.data(), kUndoMagic) || magicIs(head.data(), kUnfinishedMagic);
    undo.checksOutside = v2 || v3;
    undo.unfinished = magicIs(head.data(), kUnfinishedMagic) ||
                      magicIs(head.data(), kUnfinishedMagicV2) ||
                      magicIs(head.data(), kUnfinishedMagicV1);
    const std::int64_t headLength = v3 ? kUndoHeader : v2 ? kUndoHeaderV2 : kUndoHeaderV1;
    if ((v1 || v2 || v3) && length >= headLength) {
        undo.oldLength = getInt64(&head[8]);
        undo.newLength = getInt64(&head[16]);
        undo.position = getInt64(&head[24]);
        count = getInt64(&head[32]);
        undo.newHash = static_cast<std::uint64_t>(getInt64(&head[40]));
        if (undo.checksOutside)
            undo.outsideHash = static_cast<std::uint64_t>(getInt64(&head[48]));
        at = v3 ? getInt64(&head[56]) : headLength;
        if (at >= headLength && at < headLength + kUndoPage && count >= 0 && count == length - at) {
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
            return;
        }
    }
    throw Failure(path + " is not an undo file of this program");
}

} // namespace

void writeUndo(const std::string& archive, const Undo& undo) {
    // Bytes in memory go out with the head, in one write.
    std::vector<std::uint8_t> whole =
        undoHead(undo, static_cast<std::int64_t>(undo.oldBytes.size()), undo.newHash);
    whole.insert(whole.end(), undo.oldBytes.begin(), undo.oldBytes.end());
    saveUndo(archive, whole, [](SavedFile&, std::int64_t) {});
}

void writeUndo(const std::string& archive, const Undo& undo, FileHost::Handle from,
               std::int64_t fromPosition, std::int64_t n, const CopyProgress& kept) {
    saveUndo(archive, undoHead(undo, n, undo.newHash), [&](SavedFile& file, std::int64_t at) {
        // The disk takes each part while the next is copied, and the sync waits for the last.
        for (std::int64_t done = 0; done < n;) {
            const std::int64_t part = std::min(n - done, FileHost::kWritingPart);
            file.copyAt(from, fromPosition + done, at + done, part);
            file.startWriting(at + done, part);
            done += part;
            if (kept)
                kept(done);
        }
    });
}

Undo openKeptRange(const std::string& path, KeptRange& kept) {
    kept.file.bind(path);
    kept.file.openForReading();
    Undo undo;
    readUndoHead(kept.file, path, undo, kept.at, kept.n);
    return undo;
}

void markUndo(const std::string& path, bool unfinished) {
    CheckedFile file;
    file.bind(path);
    file.open();
    std::uint8_t head[sizeof kUndoMagic] = {};
    file.read(head, sizeof head);
    // An undo file of the second version keeps its version's marks.
    const bool v2 = magicIs(head, kUndoMagicV2) || magicIs(head, kUnfinishedMagicV2);
    const char* magic = v2 ? (unfinished ? kUnfinishedMagicV2 : kUndoMagicV2)
                           : (unfinished ? kUnfinishedMagic : kUndoMagic);
    file.seek(0);
    file.write(magic, sizeof kUndoMagic);
    check(fileHost().sync(file.handle()));
    file.close();
}

void markUndoDone(const std::string& path, std::uint64_t newHash) {
    CheckedFile file;
    file.bind(path);
    file.open();
    Undo undo;
    std::int64_t at = 0;
    std::int64_t count = 0;
    readUndoHead(file, path, undo, at, count);
    undo.unfinished = false;
    const std::vector<std::uint8_t> head = undoHead(undo, count, newHash);
    file.seek(0);
    file.write(head.data(), static_cast<std::size_t>(kUndoDoneHead));
    check(fileHost().sync(file.handle()));
    file.close();
}

bool sightOf(CheckedFile& file, Sight& sight) {
    check(fileHost().stamp(file.handle(), sight.stamp));
    return tableHash(file, sight.tableHash, sight.stamp.length);
}

void writeRecord(const std::string& archive, const BackupRecord& record) {
    std::vector<std::uint8_t> bytes(kRecordMagic, kRecordMagic + sizeof kRecordMagic);
    putSight(bytes, record.archive);
    putSight(bytes, record.backup);
    SavedFile file(backupRecordPath(archive), Overwrite::Allowed, SaveStrategy::AtomicRename);
    file.write(bytes.data(), bytes.size());
    file.finish();
    file.commit();
}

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

bool undoUnfinished(CheckedFile& file) {
    std::uint8_t head[sizeof kUnfinishedMagic] = {};
    if (file.size() < std::int64_t(sizeof head))
        return false;
    file.seek(0);
    file.read(head, sizeof head);
    return magicIs(head, kUnfinishedMagic) || magicIs(head, kUnfinishedMagicV2) ||
           magicIs(head, kUnfinishedMagicV1);
}

} // namespace qb
