#pragma once
// The archive side of the Open, Extract and Replace commands: the byte work, kept apart from
// the window so it is tested without one, and shared by every program that runs the commands.

#include "archive/checked_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {

// Open: releases whatever the file variable held, then binds it to path and opens it for
// reading and writing, with a shared lock for as long as it stays open, so that the editing
// commands refuse the archive meanwhile. One a change holds now is refused ("PATH is in use by
// another program; not opened").
void openArchive(CheckedFile& archive, const std::string& path);

// An entry's data as the table gives it: where it starts and how long it is.
struct EntrySpan {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// Extract's check of the entry: a negative offset fails as a seek to it would; a negative size,
// or data of one byte or more past the archive's end, with "Read beyond end of file", as reading
// it would. An empty entry at any offset from 0 up is fine. The archive is left positioned
// behind the entry's data.
EntrySpan locateEntry(CheckedFile& archive, std::int32_t offset, std::int32_t size);

// Copies the entry's bytes into the file at target as SavedFile saves it, the file taking its
// place only once every byte is there. Saving over the open archive itself is refused.
void saveEntry(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
               const CopyProgress& progress = {}, Overwrite overwrite = Overwrite::Allowed);

// Saving many entries into one folder, one by one as saveEntry saves each (extract of
// thousands): the folder is held open for all of them, and the bytes of small entries lying
// close together in the archive are read for many at once, in memory of at most 1 MiB.
class FolderSaves {
public:
    // planned: the entries to be saved, in the order they will be.
    FolderSaves(CheckedFile& archive, const std::string& folder, std::vector<EntrySpan> planned);
    // Stops the files made ahead, if any, and lets them go unnamed.
    ~FolderSaves();
    FolderSaves(const FolderSaves&) = delete;
    FolderSaves& operator=(const FolderSaves&) = delete;

    // The saves to come take only free names (Overwrite::Refused), and target(i) is the name
    // planned entry i will take: the small entries' files are made and written a few ahead on a
    // second thread, while each save names its own in the order of the saves, so that two
    // processors share the file system's work of each file. target is called on that thread.
    // A save asked otherwise than planned is made as without this. Nothing is made ahead where
    // the folder is not held or the host makes its files one at a time.
    using Targets = std::function<std::string(std::size_t)>;
    void writeAhead(Targets target);

    // Saves planned entry i at target, a name in the folder, as saveEntry does; an entry may be
    // left out.
    void save(std::size_t i, const std::string& target, Overwrite overwrite);

private:
    // A file made ahead: planned entry index's, with its bytes written and its name to come;
    // or the failure of its making, which its save reports; or neither, where the save makes
    // the file itself (a large entry, or its bytes not read).
    struct Ahead {
        std::size_t index = 0;
        std::string target;
        std::unique_ptr<SavedFile> file;
        std::exception_ptr failure;
    };
    void readAhead(std::size_t i, bool beside);
    void makeAhead();
    void stopAhead();

    CheckedFile& m_archive;
    std::vector<EntrySpan> m_planned;
    FileHost::Handle m_folder = FileHost::kNoFolder;
    // Planned entries from m_first to m_end have their bytes in m_bytes, from m_start on in the
    // archive; none when m_bytes is empty. The thread that makes files ahead owns these.
    std::size_t m_first = 0;
    std::size_t m_end = 0;
    std::int64_t m_start = 0;
    std::vector<char> m_bytes;
    // The files made ahead, in planned order, and what the thread making them shares with the
    // saves.
    Targets m_targets;
    std::thread m_maker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Ahead> m_ahead;
    bool m_stopping = false;
    bool m_made = false; // the thread has made all it will
};

// Replace's byte work: writes the first n bytes of replacement (from its start) over the entry
// in the open archive, all or nothing. Checked first, in this order, and refused with nothing
// written: a closed archive (code 103) or a negative offset, as a seek to it fails; the open
// archive itself as the replacement, by any of its names; a replacement longer than the entry;
// bytes that would land in the header or the entry table (the records the header now claims,
// as far as they lie in the file);
// an entry whose data does not lie wholly inside the archive. The bytes are then written as
// replace --no-backup writes them (replaceInPlace): the old ones kept in ARCHIVE.undo, durable
// before the first new byte, so that restore can mend a write cut off by a crash; put back at
// once, with the archive's modification time, when anything fails once writing has begun; and
// the undo file removed once the written bytes are synced to disk. progress hears the bytes
// written so far (0 while the old ones are kept aside). Both files stay open either way; the
// archive is left positioned behind the written bytes.
void replaceEntry(CheckedFile& archive, const EntrySpan& entry, CheckedFile& replacement,
                  std::int64_t n, const CopyProgress& progress = {});

} // namespace qb
