#include "archive/edit.h"

#include "archive/cdf_build.h"
#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/entry_data.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/hash.h"
#include "archive/names.h"
#include "archive/undo.h"

#include <algorithm>
#include <filesystem>
#include <future>

namespace qb {

namespace {

constexpr std::size_t kPiece = 1024 * 1024;
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string entryLabel(std::int32_t index, const NameField& name) {
    return "#" + std::to_string(std::int64_t{index} + 1) + " " + quoted(entryNameText(name));
}

// Whether anything stands at path.
bool present(const std::string& path) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    return target.kind != SaveTarget::Kind::Nothing;
}

// Removes an undo file or record of this program's making; a file of the user's by that name,
// or a symbolic link, stays.
void removeIfOurs(const std::string& path, KeptFile (*kind)(const std::string&)) {
    if (kind(path) == KeptFile::Ours)
        check(fileHost().remove(path));
}

// The same once the change is done, when a failure harms nothing: what stays no longer matches
// the archive it was made for, and restore refuses it.
void dropIfOurs(const std::string& path, KeptFile (*kind)(const std::string&)) {
    try {
        removeIfOurs(path, kind);
    } catch (const Failure&) {
    }
}

// A command that is to write an undo file or a record refuses, before it writes anything, when
// a file that is not one of this program's stands at that name.
void refuseForeign(const std::string& path, KeptFile (*kind)(const std::string&),
                   const std::string& what, const std::string& orElse) {
    if (kind(path) == KeptFile::Foreign)
        throw Failure("Nothing written: " + baseName(path) + " is not " + what +
                      " of this program; move it away" + orElse);
}

// A rebuilt archive, and a .bak restored, take the archive's place by a rename: where the host
// would refuse it (a sticky folder, the archive another's), nothing is begun, so that no backup
// is left behind that the archive's owner cannot take for one.
void refuseUnlessReplaceable(const std::string& path) {
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.renameRefused)
        throw IoError(io::AccessDenied);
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
    removeIfOurs(backupRecordPath(path), recordFileAt);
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

// Where each source's data goes in a new archive: contiguous, in order, behind the table.
struct Layout {
    std::vector<std::int64_t> placed; // each entry's offset in the new archive
    std::int64_t end = 0;             // the new archive's length
};

Layout layOut(const std::vector<Source>& sources) {
    Layout layout;
    layout.placed.resize(sources.size());
    std::int64_t offset = kHeaderSize + kRecordSize * static_cast<std::int64_t>(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        layout.placed[i] = offset;
        offset += sources[i].size;
    }
    layout.end = offset;
    if (layout.end > kLargestArchive)
        throw Failure("The new archive would be " + byteCount(layout.end) + ", past the " +
                      byteCount(kLargestArchive) + " its 32-bit offsets can address");
    return layout;
}

// The header and table; returns their hash, which the backup's record keeps.
std::uint64_t writeTable(SavedFile& out, const ArchiveHeader& header,
                         const std::vector<Source>& sources, const Layout& layout) {
    Hasher newTable;
    std::int64_t tableAt = 0;
    std::vector<std::uint8_t> bytes;
    appendHeader(bytes, static_cast<std::int32_t>(sources.size()));
    std::copy(header.prefix.begin(), header.prefix.end(), bytes.begin());
    encodeInt32(header.reserved, bytes.data() + 16);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        appendRecord(bytes, "", static_cast<std::int32_t>(layout.placed[i]),
                     static_cast<std::int32_t>(sources[i].size));
        std::copy(sources[i].name.begin(), sources[i].name.end(), bytes.end() - kRecordSize);
        if (bytes.size() >= kPiece) {
            newTable.add(bytes.data(), bytes.size());
            out.writeAt(tableAt, bytes.data(), bytes.size());
            tableAt += std::int64_t(bytes.size());
            bytes.clear();
        }
    }
    newTable.add(bytes.data(), bytes.size());
    out.writeAt(tableAt, bytes.data(), bytes.size());
    return newTable.value();
}

// The archive's entries through one large window, in the order their data lies. Entries whose
// data lies back to back, as in a compact archive, move as one span, in pieces large enough to
// be written without gathering; large spans go file to file.
void copySpans(SavedFile& out, CheckedFile& archive, const std::vector<Source>& sources,
               const Layout& layout) {
    std::vector<EntrySpan> spans;
    std::vector<std::int64_t> spanAt; // where each span goes in the new archive
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (!source.file.empty() || source.size == 0)
            continue;
        if (!spans.empty() && spans.back().offset + spans.back().size == source.offset &&
            spanAt.back() + spans.back().size == layout.placed[i]) {
            spans.back().size += source.size;
            continue;
        }
        spans.push_back({source.offset, source.size});
        spanAt.push_back(layout.placed[i]);
    }
    std::vector<EntrySpan> small;
    std::vector<std::int64_t> smallAt;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (spans[k].size >= std::int64_t(kPiece)) {
            out.copyAt(archive.handle(), spans[k].offset, spanAt[k], spans[k].size);
        } else {
            small.push_back(spans[k]);
            smallAt.push_back(spanAt[k]);
        }
    }
    if (small.empty())
        return;
    std::size_t current = small.size();
    std::int64_t at = 0;
    readSpans(archive, small, [&](std::size_t k, const char* data, std::size_t n) {
        if (k != current) {
            current = k;
            at = smallAt[k];
        }
        out.writeAt(at, data, n);
        at += static_cast<std::int64_t>(n);
    });
}

// The files' entries one by one; a file that is not what was checked stops the rebuild.
void copyFiles(SavedFile& out, const std::vector<Source>& sources, const Layout& layout) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (source.file.empty())
            continue;
        CheckedFile file;
        file.bind(source.file);
        file.openForReading();
        if (file.size() != source.size)
            throw Failure(source.file + " changed while the archive was being written");
        std::int64_t at = layout.placed[i];
        Hasher hash;
        readInPieces(file, 0, source.size, [&](const char* data, std::size_t n) {
            out.writeAt(at, data, n);
            if (source.hash)
                hash.add(data, n);
            at += static_cast<std::int64_t>(n);
        });
        if (source.hash && hash.value() != *source.hash)
            throw Failure(source.file + " changed while the archive was being written");
    }
}

// Puts the new archive, written and read back, in the old one's place: with backup, the old
// one stays as ARCHIVE.bak beside the record of both; without, earlier backups go.
void swapIn(SavedFile& out, const std::string& target, CheckedFile* archive, bool backup,
            const FoundBackup& found, std::uint64_t newTableHash) {
    const std::string bak = rebuildBackupPath(target);
    const bool keep = backup && archive != nullptr;
    if (keep) {
        removeOurBackup(target, found);
        // The record first, then the backup's name: a backup never stands without the record
        // that says which archive it may be restored over.
        BackupRecord record;
        record.archive = {out.stamp(), newTableHash};
        if (!sightOf(*archive, record.backup))
            throw Failure("The archive changed while it was being rebuilt; nothing replaced");
        writeRecord(target, record);
        // A second name costs no copy; a file system without links gets told so.
        const int linked = fileHost().link(target, bak);
        if (linked != 0) {
            // A record without its backup names nothing restore could take back.
            bestEffort(fileHost().remove(backupRecordPath(target)));
            throw Failure("Cannot keep " + baseName(bak) + " (" + IoError::textFor(linked) +
                          "); --no-backup goes on without it");
        }
    }
    try {
        out.commit();
    } catch (const Failure& failure) {
        if (!keep)
            throw;
        // The archive is untouched: the backup and record of a change not made go, and what
        // stays of them restore refuses, as the archive is not the one they name. A .bak that
        // stays keeps its record: it is then what a rebuild cut off leaves, which the next one
        // removes as its own, and the user hears of it.
        if (const int left = fileHost().remove(bak))
            throw Failure(std::string(failure.what()) + "; " + baseName(bak) +
                          ", a second name of the archive made for the backup, could not be "
                          "removed (" +
                          IoError::textFor(left) + ")");
        bestEffort(fileHost().remove(backupRecordPath(target)));
        throw;
    } catch (...) {
        if (keep) {
            bestEffort(fileHost().remove(bak));
            bestEffort(fileHost().remove(backupRecordPath(target)));
        }
        throw;
    }
    // The change before this one can be taken back until this one has taken the archive's
    // place; from now on restore takes back this one, from its .bak. An undo file left names
    // an archive that is no more, and restore refuses it.
    if (keep)
        dropIfOurs(undoPath(target), undoFileAt);
    // Without a backup of this change, an older one would take back more than the user expects.
    if (!backup && archive != nullptr) {
        dropIfOurs(undoPath(target), undoFileAt);
        try {
            removeOurBackup(target, found);
        } catch (const Failure&) {
            // Left, it no longer matches the archive its record names: restore refuses it, and
            // the change itself is done.
        }
    }
    syncNames(target);
}

// Writes header and sources as a new archive in target's place, data contiguous in order,
// after reading every part back. Keeps the old target (archive) as its .bak when asked. With
// Overwrite::Refused the new archive takes target's name only where nothing stands there, not
// even one made while it was written.
void writeArchive(const std::string& target, const ArchiveHeader& header,
                  const std::vector<Source>& sources, CheckedFile* archive, bool backup,
                  Overwrite overwrite = Overwrite::Allowed, const ArchiveSeen* seen = nullptr,
                  const std::function<void(std::int64_t, std::int64_t)>& progress = {}) {
    if (archive != nullptr)
        refuseUnlessReplaceable(target);
    // A file by the backup's name that is not the program's own backup is never replaced, nor
    // a record by its record's name.
    const FoundBackup found = archive != nullptr ? findBackup(target) : FoundBackup{};
    if (backup && archive != nullptr && found.kind == FoundBackup::Kind::Foreign)
        throw Failure("Nothing written: " + found.why + "; move it away, or use --no-backup");
    if (backup && archive != nullptr)
        refuseForeign(backupRecordPath(target), recordFileAt, "a backup record",
                      ", or use --no-backup");
    const Layout layout = layOut(sources);
    SavedFile out(target, overwrite, SaveStrategy::AtomicRename, ReadBack::Yes);
    out.reportTo(progress, layout.end);
    const std::uint64_t newTableHash = writeTable(out, header, sources, layout);
    if (archive != nullptr)
        copySpans(out, *archive, sources, layout);
    copyFiles(out, sources, layout);
    out.finish();
    if (!out.matches(layout.end))
        throw Failure("The new archive read back differs from what was written; nothing replaced");
    if (seen != nullptr)
        requireUnchanged(*archive, target, *seen);
    swapIn(out, target, archive, backup, found, newTableHash);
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

// Copies n bytes of source, from its start, to position of the file at to, through memory, and
// hashes them: each piece is read and hashed while the one before is written, as the two take
// about as long. written(bytes copied so far) hears of each 1 MiB once it is written.
template <typename Written>
void copyAhead(CheckedFile& source, FileHost::Handle to, std::int64_t position, std::int64_t n,
               Hasher& hash, Written&& written) {
    constexpr std::int64_t kAheadPiece = 4 * 1024 * 1024;
    std::vector<char> pieces[2];
    const auto reading = [&](int which, std::int64_t at) {
        const auto take = static_cast<std::size_t>(std::min(n - at, kAheadPiece));
        pieces[which].resize(take);
        return std::async(std::launch::async, [&source, &hash, &piece = pieces[which], take] {
            source.read(piece.data(), take);
            hash.add(piece.data(), take);
        });
    };
    source.seek(0);
    std::future<void> next = reading(0, 0);
    for (std::int64_t at = 0, which = 0; at < n; which ^= 1) {
        next.get();
        const std::vector<char>& piece = pieces[which];
        const auto take = static_cast<std::int64_t>(piece.size());
        if (at + take < n)
            next = reading(static_cast<int>(which ^ 1), at + take);
        // Written a part at a time, so that a window's bar moves as often as a plain copy's.
        for (std::int64_t done = 0; done < take;) {
            const std::int64_t part = std::min<std::int64_t>(take - done, kPiece);
            writeAllAt(to, position + at + done, piece.data() + done,
                       static_cast<std::size_t>(part));
            done += part;
            written(at + done);
        }
        at += take;
    }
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
    refuseIncomplete(table);
    return table;
}

void refuseIncomplete(const ArchiveTable& table) {
    const std::int32_t count = table.header.count;
    if (count < 0)
        throw Failure("Nothing written: the archive's entry count is negative (" +
                      std::to_string(count) + ")");
    if (table.cutShort())
        throw Failure("Nothing written: the table is cut short (" + std::to_string(count) +
                      " entries announced, " + std::to_string(table.records.size()) + " complete)");
}

std::string byteCount(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool changeCutOff(const std::string& archive) {
    const std::string path = undoPath(behindLinks(archive));
    SaveTarget target;
    check(fileHost().inspectTarget(path, target));
    if (target.kind != SaveTarget::Kind::Regular)
        return false;
    // Removed meanwhile, it was a finished change's: nothing was cut off.
    CheckedFile file;
    if (!openIfStillThere(file, path))
        return false;
    return undoUnfinished(file);
}

void refuseWhileCutOff(const std::string& archive) {
    if (changeCutOff(archive))
        throw Failure("A change to " + archive + " was cut off; run restore first.");
}

namespace {
// An in-place change done: the .bak of the rebuild before it would take back more than the
// user expects. It stays until then, so that a change that fails takes no way back with it.
void dropEarlierRebuild(const std::string& path) {
    try {
        removeOurBackup(path, findBackup(path));
    } catch (const Failure&) {
        // Left, it no longer matches the archive its record names, and restore refuses it.
    }
}
} // namespace

void dropEarlierBackups(const std::string& archive) {
    try {
        const std::string path = behindLinks(archive);
        removeOurBackup(path, findBackup(path));
        if (!changeCutOff(path))
            removeIfOurs(undoPath(path), undoFileAt);
    } catch (const Failure&) {
        // The change itself is done. What is left no longer matches the archive it was made
        // for, and restore refuses it.
    }
}

void replaceInPlace(CheckedFile& archive, std::int64_t offset, CheckedFile& replacement,
                    std::int64_t n, bool keepUndo, const CopyProgress& progress) {
    const std::string path = behindLinks(archive.path());
    refuseForeign(undoPath(path), undoFileAt, "an undo file", "");
    const std::int64_t length = archive.size();
    Undo undo;
    undo.oldLength = length;
    undo.newLength = length;
    undo.position = offset;
    // Written over in place, the range is neither old nor new until the write ends, which only
    // the undo file can then put right.
    undo.unfinished = true;
    // The header and table around the range, which neither the change nor a restore from it
    // touch: a restore checks that the archive still has them.
    if (!tableHash(archive, undo.outsideHash, length, offset, n))
        throw Failure("Nothing written: the archive is shorter than its header");
    // A change that fails puts the archive's time back with its bytes, so that the .bak's record
    // still knows the archive for the one its rebuild left.
    std::int64_t writtenBefore = 0;
    check(fileHost().writtenTime(archive.handle(), writtenBefore));
    const auto tell = [&](std::int64_t copied) {
        if (progress)
            progress(copied);
    };
    // Nothing is written over while the old bytes are kept aside.
    tell(0);
    writeUndo(path, undo, archive.handle(), undo.position, n, [&](std::int64_t) { tell(0); });
    try {
        // The replacement is read once: what is written is what is hashed for the undo file.
        Hasher written;
        std::int64_t started = 0; // handed to the disk up to here
        copyAhead(replacement, archive.handle(), offset, n, written, [&](std::int64_t copied) {
            if (copied - started >= FileHost::kWritingPart) {
                fileHost().startWriting(archive.handle(), offset + started, copied - started);
                started = copied;
            }
            tell(copied);
        });
        check(fileHost().sync(archive.handle()));
        if (keepUndo)
            markUndoDone(undoPath(path), written.value());
    } catch (...) {
        // The old bytes go back from the undo file, which goes once they are seen in place.
        try {
            KeptRange kept;
            openKeptRange(undoPath(path), kept);
            if (kept.n == n) {
                copyFileBytes(kept.file.handle(), kept.at, archive.handle(), offset, n);
                if (hashRange(archive, offset, n) == hashRange(kept.file, kept.at, n)) {
                    // Refused where the user does not own the archive: restore then refuses the
                    // .bak, which no longer matches its record, and says so.
                    bestEffort(fileHost().setWrittenTime(archive.handle(), writtenBefore));
                    check(fileHost().sync(archive.handle()));
                    kept.file.close();
                    // Left, it is marked unfinished and restore puts the same bytes back.
                    bestEffort(fileHost().remove(undoPath(path)));
                }
            }
        } catch (const Failure&) {
            // The first failure is the one to report; the undo file stays marked unfinished, so
            // every command refuses until restore has put the range right.
        }
        throw;
    }
    // Without a backup, the old bytes are not kept past the change. Freeing a large file's
    // blocks takes long (a quarter second a GiB on ext4): held open past its removal, the undo
    // file goes in the background.
    if (!keepUndo) {
        FileHost::Handle held = -1;
        const bool holding = fileHost().open(undoPath(path), Access::ReadOnly, held) == 0;
        const int removed = fileHost().remove(undoPath(path));
        if (holding)
            fileHost().closeLater(held);
        check(removed);
        // An undo file a power cut brought back would stand marked unfinished, and restore would
        // take back a change reported done. Not made durable, the removal leaves only that.
        bestEffort(fileHost().syncFolder(undoPath(path)));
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
    if (!appending && newSize > 0 && record.offset < tableEndInFile(length, header.count))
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
    if (!appending) {
        replaceInPlace(archive, span.offset, replacement, newSize, options.backup,
                       [&](std::int64_t copied) {
                           if (options.progress)
                               options.progress(copied, newSize);
                       });
        // The backups are seen to while the archive is still held, so the next change never
        // finds them half cleared.
        dropEarlierRebuild(path);
        archive.close();
        return {"replaced " + what + note};
    }

    refuseForeign(undoPath(path), undoFileAt, "an undo file", "");
    // What the change writes over once the bytes are appended: the record's offset and size.
    Undo undo;
    undo.oldLength = length;
    undo.newLength = length + newSize;
    undo.position = recordAt + 12;
    undo.oldBytes.resize(8);
    archive.seek(undo.position);
    archive.read(undo.oldBytes.data(), 8);
    std::uint8_t newField[8];
    encodeInt32(static_cast<std::int32_t>(length), newField);
    encodeInt32(static_cast<std::int32_t>(newSize), newField + 4);
    undo.newHash = hashBytes(newField, sizeof newField);
    // The header and table around the range, which neither the change nor a restore from it
    // touch: a restore checks that the archive still has them.
    if (!tableHash(archive, undo.outsideHash, length, undo.position, sizeof newField))
        throw Failure("Nothing written: the archive is shorter than its header");
    // A change that fails puts the archive's time back with its bytes, so that the .bak's record
    // still knows the archive for the one its rebuild left.
    std::int64_t writtenBefore = 0;
    check(fileHost().writtenTime(archive.handle(), writtenBefore));
    const auto sameTimeAgain = [&] {
        // Refused where the user does not own the archive: restore then refuses the .bak, which
        // no longer matches its record, and says so.
        bestEffort(fileHost().setWrittenTime(archive.handle(), writtenBefore));
    };
    // Appended bytes are no range written over: the undo file is marked unfinished only while
    // the record is written.
    writeUndo(path, undo);

    // Puts back what the change overwrote and drops the undo file that described it.
    const auto takeBack = [&] {
        try {
            writeAllAt(archive.handle(), undo.position, undo.oldBytes.data(), undo.oldBytes.size());
            check(fileHost().truncate(archive.handle(), length));
            sameTimeAgain();
            check(fileHost().sync(archive.handle()));
            // Left, it is marked unfinished and restore finds the archive as it was.
            bestEffort(fileHost().remove(undoPath(path)));
        } catch (const Failure&) {
            // The first failure is the one to report; the undo file stays and restore can
            // finish the job.
        }
    };
    try {
        std::int64_t at = length;
        readInPieces(replacement, 0, newSize, [&](const char* data, std::size_t n) {
            writeAllAt(archive.handle(), at, data, n);
            at += static_cast<std::int64_t>(n);
            if (options.progress)
                options.progress(at - length, newSize);
        });
        check(fileHost().sync(archive.handle()));
        markUndo(undoPath(path), true);
        writeAllAt(archive.handle(), undo.position, newField, sizeof newField);
    } catch (...) {
        takeBack();
        throw;
    }
    // From here the new state is whole; a failed sync only leaves it unconfirmed.
    check(fileHost().sync(archive.handle()));
    if (options.backup)
        markUndo(undoPath(path), false);
    else
        check(fileHost().remove(undoPath(path)));
    dropEarlierRebuild(path);
    archive.close();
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
    // An in-place change left unfinished is newer than any .bak, which it removes only once
    // done: restore finishes it first.
    const bool cutOff = haveUndo && undoFileAt(undoFile) == KeptFile::Ours && changeCutOff(path);
    // The .bak takes the last change back while the archive is still the one its rebuild left.
    // An .undo beside it is then the change before that rebuild's, which the rebuild removes
    // once done; a .bak that is the archive itself (a rebuild cut off before it took the
    // archive's place, or a restore cut off after) takes nothing back.
    if (found.kind == FoundBackup::Kind::Ours && found.archiveAsRecorded && !found.sameAsArchive &&
        !cutOff) {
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
        refuseUnlessReplaceable(path);
        check(fileHost().link(bak, staging));
        FileHost::Handle handle = -1;
        const int opened = fileHost().open(staging, Access::ReadOnly, handle);
        if (opened != 0) {
            // A second name of the .bak, which the next restore removes as its own.
            bestEffort(fileHost().remove(staging));
            throw IoError(opened);
        }
        check(fileHost().publish(handle, staging, path));
        // The restore is done. A .bak left is the archive itself by then, which restores
        // nothing; a record or undo file left no longer matches the archive, and restore
        // refuses it.
        bestEffort(fileHost().remove(bak));
        bestEffort(fileHost().remove(backupRecordPath(path)));
        dropIfOurs(undoFile, undoFileAt);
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
    // The old bytes stay in the undo file, read from it as they are copied back: restore needs
    // no memory of the entry's size.
    KeptRange kept;
    const Undo undo = openKeptRange(undoFile, kept);
    if (undo.unfinished && !undo.checksOutside)
        throw Failure(baseName(undoFile) +
                      " is marked unfinished but comes from an older version, which recorded "
                      "nothing to check the archive against; nothing restored (remove it to go "
                      "on without it)");
    const std::int64_t n = kept.n;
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
    const bool halfRestored = !changed && lengthFits && now == hashRange(kept.file, kept.at, n);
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
        writeUndo(path, upgraded, kept.file.handle(), kept.at, n);
    } else if (!undo.unfinished) {
        markUndo(undoFile, true);
    }
    if (options.progress)
        options.progress(0, n);
    copyFileBytes(kept.file.handle(), kept.at, archive.handle(), undo.position, n,
                  [&](std::int64_t done) {
                      if (options.progress)
                          options.progress(done, n);
                  });
    kept.file.close();
    check(fileHost().sync(archive.handle()));
    if (options.progress)
        options.progress(n, n);
    if (length != undo.oldLength) {
        check(fileHost().truncate(archive.handle(), undo.oldLength));
        check(fileHost().sync(archive.handle()));
    }
    check(fileHost().remove(undoFile));
    // A .bak that is the archive itself was left by a rebuild cut off before it took effect.
    if (found.kind == FoundBackup::Kind::Ours && found.sameAsArchive)
        removeOurBackup(path, found);
    archive.close();
    return {"restored " + what};
}

} // namespace qb
