// Checked file access and files saved whole, through the system's own file host: the codes and
// texts every host gives, and what is left on disk. Runs on Linux and, cross-built, on Windows.

#include "check.h"
#include "faulty_host.h"
#include "files.h"

#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/failure.h"
#include "archive/file_host.h"

#include <functional>
#include <vector>

namespace {

using fixtures::FaultyHost;
using Op = FaultyHost::Op;

// Turns an operation's outcome into a number that the tables below can hold, with 0 for success. A
// failure other than qb::IoError is not caught here, and as main catches nothing either, it ends
// the program.
int codeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const qb::IoError& failure) {
        return failure.code();
    }
    return 0;
}

// Codes with a text of their own give that text; the others fall back to "I/O error" and the
// number, as 103, 131 and 1176 do.
void textsOfCodes() {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {2, "File not found"},     {3, "Invalid filename"},          {4, "Too many open files"},
        {5, "File access denied"}, {100, "Read beyond end of file"}, {101, "Disk full"},
        {103, "I/O error 103"},    {106, "Invalid numeric input"},   {131, "I/O error 131"},
        {1176, "I/O error 1176"},
    };
    for (const auto& row : rows) {
        check::Case in("text of " + std::to_string(row.code));
        const qb::IoError failure(row.code);
        CHECK_EQ(failure.code(), row.code);
        CHECK_EQ(std::string(failure.what()), std::string(row.text));
    }
}

void openFailures(const files::Folder& folder) {
    // An ordinary file, which the "parent is a file" row then uses in its path as if it were a
    // folder.
    files::write(folder("plainfile"), "x");
    const struct {
        const char* name;
        std::string path;
        int code;
    } rows[] = {
        {"missing file", folder("nothing-here"), 2},
        {"missing folder", folder("no-folder/x.CDF"), 3},
        {"parent is a file", folder("plainfile/x.CDF"), 3},
        {"a folder", folder.path(), 5},
        {"a device", QUELLBRAND_TEST_DEVICE, 5},
    };
    for (const auto& row : rows) {
        check::Case in(row.name);
        qb::CheckedFile file;
        file.bind(row.path);
        CHECK_EQ(codeOf([&] { file.open(); }), row.code);
        // A failed open has to leave the variable closed but still bound, since openForReading
        // goes on with the same binding and must fail with the same code.
        CHECK(!file.isOpen());
        CHECK_EQ(codeOf([&] { file.openForReading(); }), row.code);
        CHECK(!file.isOpen());
    }
}

void readOnlyFile(const files::Folder& folder) {
    check::Case in("read-only file");
    const std::string path = folder("readonly");
    files::write(path, "abc");
    files::makeReadOnly(path);
    // Where the user may write the file in spite of its permission bits, open would succeed and
    // the expected code 5 could not come up, so the case is skipped and not counted as a check.
    if (!files::readOnlyRefusesWriting(path))
        return check::skip("permission bits do not stop this user; the failing host covers it");
    qb::CheckedFile file;
    file.bind(path);
    CHECK_EQ(codeOf([&] { file.open(); }), 5);
    // The refused open does not use up the binding: the same variable can still open the file for
    // reading only.
    file.openForReading();
    std::string bytes(3, '?');
    file.read(bytes.data(), 3);
    CHECK_EQ(bytes, std::string("abc"));
    file.close();
}

// Reads at and around the end of a ten-byte file. A read is all or nothing: at position 8 only two
// bytes are left, so asking for three fails with 100 and does not return two.
void readsAndSeeks(const files::Folder& folder) {
    const std::string path = folder("ten");
    files::write(path, "0123456789");
    const struct {
        const char* name;
        std::int64_t position;
        std::size_t count;
        int code;
        const char* bytes; // what was read, when it succeeded
    } rows[] = {
        {"whole file", 0, 10, 0, "0123456789"},
        {"the last byte", 9, 1, 0, "9"},
        {"short read", 8, 3, 100, ""},
        {"at the end", 10, 1, 100, ""},
        {"far past the end", 1 << 20, 1, 100, ""},
        {"negative position", -1, 1, 131, ""},
    };
    for (const auto& row : rows) {
        check::Case in(row.name);
        qb::CheckedFile file;
        file.bind(path);
        file.openForReading();
        CHECK_EQ(file.size(), std::int64_t(10));
        std::string bytes(row.count, '?');
        // Seek and read run as one operation, so the row's code may come from either. Positions 10
        // and 1 << 20 can be sought, and it is the read there that fails.
        CHECK_EQ(codeOf([&] {
                     file.seek(row.position);
                     file.read(bytes.data(), row.count);
                 }),
                 row.code);
        // After a failure the buffer's contents are not part of what is promised, so only the code
        // is compared.
        if (row.code == 0)
            CHECK_EQ(bytes, std::string(row.bytes));
        file.close();
    }
}

void readsSeeksAndWrites(const files::Folder& folder) {
    check::Case in("reads, seeks and writes");
    const std::string path = folder("rw");
    files::write(path, "0123456789");
    qb::CheckedFile file;
    file.bind(path);
    file.open();
    // Four bytes long for the last read below; the first read fills three of them, hence the
    // substr in its check.
    std::string bytes(4, '?');
    file.read(bytes.data(), 3);
    CHECK_EQ(bytes.substr(0, 3), std::string("012"));
    CHECK_EQ(file.position(), std::int64_t(3));
    // A write lands at the position and a read after it sees it, read-ahead or not.
    file.seek(2);
    // Reading one byte here gives the file a chance to read further ahead, over positions 4 and 5
    // that the write is about to change. A stale read-ahead would then show up as "3456" below.
    file.read(bytes.data(), 1);
    file.seek(4);
    file.write("ab", 2);
    file.seek(3);
    file.read(bytes.data(), 4);
    // The file now holds 0123ab6789, so the four bytes from position 3 are the old 3, the new ab
    // and the old 6.
    CHECK_EQ(bytes, std::string("3ab6"));
    // Past the end is a valid position, and writing there grows the file.
    file.seek(12);
    file.write("Z", 1);
    // Position 12 plus one byte makes 13. The skipped positions 10 and 11 become zero bytes.
    CHECK_EQ(file.size(), std::int64_t(13));
    file.close();
    // The length is given because the literal holds zero bytes, at the first of which a plain C
    // string would end.
    CHECK_EQ(files::read(path), std::string("0123ab6789\0\0Z", 13));
}

// Many small reads and one large one, against the file's real bytes.
void readsAcrossTheReadAhead(const files::Folder& folder) {
    check::Case in("reads across the read-ahead");
    // 307200 bytes. The i / 251 term keeps the pattern from repeating every 256 bytes: position 0
    // holds 0 and position 256 holds 1, so data taken from a wrong block does not pass for the
    // right one.
    std::string content(300 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = folder("large");
    files::write(path, content);
    qb::CheckedFile file;
    file.bind(path);
    file.openForReading();
    std::string got;
    // An odd size, so that some pieces straddle the edge of a read-ahead buffer whose size is a
    // power of two. The 10000 pieces take 130000 bytes and leave 177200 for the one large read.
    char piece[13];
    for (int i = 0; i < 10000; ++i) {
        file.read(piece, sizeof piece);
        got.append(piece, sizeof piece);
    }
    // Nothing to read is read from the read-ahead without a call, and moves nowhere.
    const std::int64_t before = file.position();
    CHECK_EQ(codeOf([&] { file.read(piece, 0); }), 0);
    CHECK_EQ(file.position(), before);
    std::string rest(content.size() - got.size(), '\0');
    file.read(rest.data(), rest.size());
    // CHECK and not CHECK_EQ, because a mismatch would otherwise print both strings of 307200
    // bytes.
    CHECK(got + rest == content);
    // The position is now exactly the end of the file, so even one byte more is too many.
    CHECK_EQ(codeOf([&] { file.read(piece, 1); }), 100);
    // A read past the read-ahead that comes one byte short fails as a small one does.
    std::string whole(content.size() + 1, '\0');
    file.seek(0);
    CHECK_EQ(codeOf([&] { file.read(whole.data(), whole.size()); }), 100);
}

// The archive is shared for reading and writing with other programs, and a seek reads afresh
// what another one wrote since.
void seekSeesChangesMadeByOthers(const files::Folder& folder) {
    check::Case in("shared with another writer");
    const std::string path = folder("shared");
    files::write(path, "0123456789");
    qb::CheckedFile file;
    file.bind(path);
    file.open();
    std::string bytes(2, '?');
    // Only two bytes are asked for, but the file may have read the following ones ahead, positions
    // 4 and 5 among them.
    file.read(bytes.data(), 2);
    {
        // Opened for reading and writing together so that the file is not truncated. The block
        // ends the stream's life, which flushes XY to the file before the seek below.
        std::fstream other(files::pathOf(path), std::ios::in | std::ios::out | std::ios::binary);
        CHECK(other.is_open());
        other.seekp(4);
        other.write("XY", 2);
    }
    file.seek(4);
    file.read(bytes.data(), 2);
    CHECK_EQ(bytes, std::string("XY"));
    file.close();
}

// However a variable came to have no open file, each operation on it fails with 103: reading,
// writing, seeking, asking the size and closing.
void operationsOnAClosedFile(const files::Folder& folder) {
    files::write(folder("closed"), "0123456789");
    const struct {
        const char* name;
        std::function<void(qb::CheckedFile&)> prepare;
    } states[] = {
        {"never bound", [](qb::CheckedFile&) {}},
        {"bound, not opened", [&](qb::CheckedFile& f) { f.bind(folder("closed")); }},
        {"closed",
         [&](qb::CheckedFile& f) {
             f.bind(folder("closed"));
             f.open();
             f.close();
         }},
        {"bound again while open",
         [&](qb::CheckedFile& f) {
             f.bind(folder("closed"));
             f.open();
             // Binding an open variable again leaves it without an open file, even when the path
             // is the same; a caller has to open it once more.
             f.bind(folder("closed"));
         }},
        // What was read ahead goes with the file.
        {"closed after a read",
         [&](qb::CheckedFile& f) {
             f.bind(folder("closed"));
             f.open();
             char first = 0;
             f.read(&first, 1);
             f.close();
         }},
        {"bound again after a read",
         [&](qb::CheckedFile& f) {
             f.bind(folder("closed"));
             f.openForReading();
             char first = 0;
             f.read(&first, 1);
             f.bind(folder("closed"));
         }},
    };
    for (const auto& state : states) {
        check::Case in(state.name);
        qb::CheckedFile file;
        state.prepare(file);
        // A zero byte, so that a write slipping through would show in the final comparison as a
        // changed digit.
        char byte = 0;
        CHECK_EQ(codeOf([&] { file.read(&byte, 1); }), 103);
        // On an open file a read of nothing succeeds without a call to the host. Here it must
        // still notice that no file is open.
        CHECK_EQ(codeOf([&] { file.read(&byte, 0); }), 103);
        CHECK_EQ(codeOf([&] { file.write(&byte, 1); }), 103);
        CHECK_EQ(codeOf([&] { file.seek(0); }), 103);
        CHECK_EQ(codeOf([&] { (void)file.size(); }), 103);
        CHECK_EQ(codeOf([&] { file.close(); }), 103);
    }
    // Nothing was written through the closed variables.
    CHECK_EQ(files::read(folder("closed")), std::string("0123456789"));
}

// The same file is known by its identity, whatever path leads to it.
void sameFile(const files::Folder& folder) {
    files::write(folder("same"), "x");
    files::write(folder("other"), "y");
    // The folder has to exist for sub/../same to lead anywhere on POSIX systems, which look up
    // each part of a path in turn.
    files::fs::create_directory(files::pathOf(folder("sub")));
    const struct {
        const char* name;
        std::string path;
        bool same;
    } rows[] = {
        {"the same path", folder("same"), true},
        {"through a folder and back", folder("sub/../same"), true},
        {"through the current folder", folder("./same"), true},
        {"another file", folder("other"), false},
        {"a missing file", folder("missing"), false},
        {"the folder", folder.path(), false},
    };
    // One handle stays open for all rows, and each path is compared with it. A path that leads to
    // no file answers false and is not an error.
    qb::CheckedFile file;
    file.bind(folder("same"));
    file.openForReading();
    for (const auto& row : rows) {
        check::Case in(row.name);
        CHECK_EQ(qb::fileHost().isSameFile(file.handle(), row.path), row.same);
    }
    file.close();
}

// A file's stamp names it by its identity, whatever name or handle reaches it, and a saved file
// keeps the stamp it had before it took its name: the editing commands record a new archive's
// stamp before they publish it.
void stamps(const files::Folder& folder) {
    files::write(folder("stamped"), "0123456789");
    // The same bytes and length as the first file, so that nothing but the identity can tell the
    // two apart.
    files::write(folder("other stamped"), "0123456789");
    CHECK_EQ(qb::fileHost().link(folder("stamped"), folder("second name")), 0);
    // Opens the path afresh on each call, so that equal stamps come from the file and not from a
    // shared handle.
    const auto stampOf = [](const std::string& path) {
        qb::CheckedFile file;
        file.bind(path);
        file.openForReading();
        qb::FileStamp stamp;
        CHECK_EQ(qb::fileHost().stamp(file.handle(), stamp), 0);
        return stamp;
    };
    const qb::FileStamp stamp = stampOf(folder("stamped"));
    CHECK_EQ(stamp.length, std::int64_t{10});
    CHECK(stampOf(folder("second name")) == stamp);
    CHECK(stampOf(folder("stamped")) == stamp);
    CHECK(stampOf(folder("other stamped")).file != stamp.file);

    // From here on the steps of a save are taken one by one: make a temporary file for the target,
    // write it, sync it, stamp it, and only then give it the target's name.
    qb::FileHost::Handle handle = -1;
    std::string temporary;
    CHECK_EQ(qb::fileHost().createTemporary(folder("stamped"), handle, temporary), 0);
    std::size_t done = 0;
    CHECK_EQ(qb::fileHost().writeAt(handle, 0, "new bytes", 9, done), 0);
    CHECK_EQ(qb::fileHost().sync(handle), 0);
    // Taken after the write because the stamp includes the length: one taken from the still empty
    // file would not match the nine bytes that are published.
    qb::FileStamp before;
    CHECK_EQ(qb::fileHost().stamp(handle, before), 0);
    CHECK_EQ(qb::fileHost().publish(handle, temporary, folder("stamped")), 0);
    const qb::FileStamp after = stampOf(folder("stamped"));
    CHECK(after == before);
    // The path is the same but leads to another file now. The old one lives on under "second
    // name", so its identity cannot have been given to the new file.
    CHECK(after.file != stamp.file);
}

// Names beyond ASCII, in folders beyond ASCII, open and save like any other.
void namesBeyondAscii(const files::Folder& folder) {
    const char* rows[] = {
        u8"Gr\u00fc\u00dfe \u20ac.CDF",
        u8"\u00fcnic\u00f6de/\u65e5\u672c\u8a9e.CDF",
        u8"with space/a b.CDF",
        u8"\U0001F4E6/\u0436.CDF",
    };
    for (const char* name : rows) {
        check::Case in(name);
        const std::string path = folder(name);
        // Some rows carry a folder in their name, which must exist before the file can be written.
        // For the others the parent is the test folder itself, and making it again does nothing.
        files::fs::create_directories(files::pathOf(path).parent_path());
        files::write(path, "bytes");
        qb::CheckedFile file;
        file.bind(path);
        file.open();
        CHECK_EQ(file.size(), std::int64_t(5));
        file.close();
        // The new contents are shorter than the old, so a save that wrote over the old bytes
        // without cutting the file would leave "newes".
        qb::SavedFile out(path);
        out.write("new", 3);
        out.commit();
        CHECK_EQ(files::read(path), std::string("new"));
    }
}

// A save either puts the complete new bytes at the target or leaves what was there. Each row sets
// up the target, saves "new bytes" with the row's faults in force, then checks the code, the
// target and that no temporary file is left.
void savingWhole(const files::Folder& folder) {
    // What stands at the target's path when the save begins.
    enum class Before { Nothing, File, ReadOnlyFile, Folder, NoFolder, ParentIsFile };
    const struct {
        const char* name;
        Before before;
        std::vector<FaultyHost::Fault> faults;
        // When false, the SavedFile goes out of scope uncommitted, which must discard the new
        // bytes without reporting a failure.
        bool commit;
        int code;
        const char* after; // the target's bytes afterwards; nullptr: no file there
    } rows[] = {
        {"a new file", Before::Nothing, {}, true, 0, "new bytes"},
        {"an existing file replaced", Before::File, {}, true, 0, "new bytes"},
        {"never committed", Before::File, {}, false, 0, "old"},
        {"new, never committed", Before::Nothing, {}, false, 0, nullptr},
        {"a write fails", Before::File, {FaultyHost::fail(Op::Write, 101)}, true, 101, "old"},
        {"a sync fails", Before::File, {FaultyHost::fail(Op::Sync, 5)}, true, 5, "old"},
        {"the move fails", Before::File, {FaultyHost::fail(Op::Publish, 5)}, true, 5, "old"},
        {"a read-only file", Before::ReadOnlyFile, {}, true, 5, "old"},
        {"a folder", Before::Folder, {}, true, 5, nullptr},
        {"in a missing folder", Before::NoFolder, {}, true, 3, nullptr},
        {"beside a file taken for a folder", Before::ParentIsFile, {}, true, 3, nullptr},
    };
    int number = 0;
    for (const auto& row : rows) {
        check::Case in(std::string("save: ") + row.name);
        // Each row has a folder of its own, so the count of temporary files at the end concerns
        // that row alone.
        const std::string place = folder("save" + std::to_string(++number));
        files::fs::create_directory(files::pathOf(place));
        std::string target = place + "/target";
        switch (row.before) {
        case Before::Nothing:
            break;
        case Before::File:
            files::write(target, "old");
            break;
        case Before::ReadOnlyFile:
            files::write(target, "old");
            files::makeReadOnly(target);
            // The file can be written all the same for such a user, so the save would not be
            // refused with 5. The row is left out and the loop goes on with the next.
            if (!files::readOnlyRefusesWriting(target)) {
                check::skip("permission bits do not stop this user");
                continue;
            }
            break;
        case Before::Folder:
            files::fs::create_directory(files::pathOf(target));
            break;
        case Before::NoFolder:
            target = place + "/missing/target";
            break;
        case Before::ParentIsFile:
            files::write(place + "/file", "x");
            target = place + "/file/target";
            break;
        }
        // The paths above are joined with '/', while the file layer is given the host's own
        // separators.
        target = files::pathOf(target).make_preferred().u8string();
        {
            // The faults act while host lives. It is made before the SavedFile and ends with this
            // block, so the next row starts without them.
            FaultyHost host;
            for (const auto& fault : row.faults)
                host.add(fault);
            // Opening, writing and committing count as one operation: the table says which code a
            // save fails with, not at which of these steps it comes out. The two writes must join
            // to "new bytes".
            CHECK_EQ(codeOf([&] {
                         qb::SavedFile out(target);
                         out.write("new ", 4);
                         out.write("bytes", 5);
                         if (row.commit)
                             out.commit();
                     }),
                     row.code);
        }
        // A folder at the target has no bytes to compare, and the nullptr in its row would
        // otherwise demand that nothing is there. It has to survive the refused save as a folder.
        if (row.before == Before::Folder)
            CHECK(files::fs::is_directory(files::pathOf(target)));
        else if (row.after)
            CHECK_EQ(files::read(target), std::string(row.after));
        else
            CHECK(!files::fs::exists(files::pathOf(target)));
        CHECK_EQ(files::Folder::temporaryFilesIn(place), 0);
    }
}

// Many entries saved into one folder as extract saves them, the folder held for all of them and
// the bytes of both read at once: each file as a save on its own leaves it.
void savingManyIntoOneFolder(const files::Folder& folder) {
    const struct {
        const char* name;
        const char* before; // what stands at the target first; nullptr: nothing
        qb::Overwrite overwrite;
        std::vector<FaultyHost::Fault> faults;
        // For the second entry, the one saved as target. The first has to succeed in each row.
        int code;
        const char* after; // nullptr: no file there
    } rows[] = {
        {"a new file", nullptr, qb::Overwrite::Refused, {}, 0, "entry"},
        {"a file there kept", "old", qb::Overwrite::Refused, {}, qb::io::FileExists, "old"},
        {"a file there replaced", "old", qb::Overwrite::NoLinks, {}, 0, "entry"},
        {"the folder not held",
         nullptr,
         qb::Overwrite::Refused,
         {FaultyHost::fail(Op::OpenFolder, 5)},
         0,
         "entry"},
        {"no temporary file",
         nullptr,
         qb::Overwrite::Refused,
         {FaultyHost::fail(Op::CreateTemporary, 5).on("target")},
         5,
         nullptr},
        // The first file's one write passes; the temporary file's name is the host's own.
        {"a write fails",
         "old",
         qb::Overwrite::NoLinks,
         {FaultyHost::fail(Op::Write, 101).after(1)},
         101,
         "old"},
        {"the naming fails",
         nullptr,
         qb::Overwrite::Refused,
         {FaultyHost::fail(Op::Publish, 5).on("target")},
         5,
         nullptr},
    };
    // Not an archive with a table, just two entries' bytes end to end: FolderSaves is told the
    // ranges, so {0, 5} is "first" and {5, 5} is "entry".
    const std::string data = folder("many.data");
    files::write(data, "firstentry");
    int number = 0;
    for (const auto& row : rows) {
        check::Case in(std::string("many: ") + row.name);
        const std::string place = folder("many" + std::to_string(++number));
        files::fs::create_directory(files::pathOf(place));
        const auto at = [&](const char* name) {
            return files::pathOf(place + "/" + name).make_preferred().u8string();
        };
        if (row.before)
            files::write(at("target"), row.before);
        {
            FaultyHost host;
            for (const auto& fault : row.faults)
                host.add(fault);
            // Declared after host and before saves. As locals end in reverse order, the saves
            // finish while both the archive and the failing host are still there.
            qb::CheckedFile archive;
            archive.bind(data);
            archive.openForReading();
            qb::FolderSaves saves(archive, place, {{0, 5}, {5, 5}});
            // The faults are aimed past this save: they name target, skip the first write, or only
            // keep the folder from being held, which a save must get over.
            CHECK_EQ(codeOf([&] { saves.save(0, at("first"), qb::Overwrite::Refused); }), 0);
            CHECK_EQ(codeOf([&] { saves.save(1, at("target"), row.overwrite); }), row.code);
        }
        // A failure of the second entry must not undo or damage the first, which was saved into
        // the same folder.
        CHECK_EQ(files::read(at("first")), std::string("first"));
        if (row.after)
            CHECK_EQ(files::read(at("target")), std::string(row.after));
        else
            CHECK(!files::fs::exists(files::pathOf(at("target"))));
        CHECK_EQ(files::Folder::temporaryFilesIn(place), 0);
    }
}

// The save's last moments on this host: a file made at a name that may not be replaced meanwhile
// is kept; a save that refuses links refuses a file with another hard link, up front or swapped
// in just before it is opened to be written in place; and a replaced file's new name is synced.
void savingAtTheLastMoment(const files::Folder& folder) {
    // What happens while the save is under way, after its first look at the target.
    enum class Meanwhile { Nothing, FileMade, HardLinkMade, FolderSyncFails };
    const struct {
        const char* name;
        qb::Overwrite overwrite;
        bool existing;       // "old" stands at the target first
        bool otherLink;      // with a second hard link
        bool inPlace;        // the save writes in place
        Meanwhile meanwhile; // at the publish (FileMade), the open (HardLinkMade), the sync
        int code;            // -1: refused with a text of its own
        const char* after;
        // How often the folder is synced: once where a new file takes an existing one's place, and
        // not at all for a new name, for a write in place or for a save refused before that.
        int folderSyncs;
    } rows[] = {
        {"new, no replacing", qb::Overwrite::Refused, false, false, false, Meanwhile::Nothing, 0,
         "new bytes", 0},
        {"a file made meanwhile is kept", qb::Overwrite::Refused, false, false, false,
         Meanwhile::FileMade, 80, "theirs", 0},
        {"replaced, no links", qb::Overwrite::NoLinks, true, false, false, Meanwhile::Nothing, 0,
         "new bytes", 1},
        {"in place, no links", qb::Overwrite::NoLinks, true, false, true, Meanwhile::Nothing, 0,
         "new bytes", 0},
        {"another hard link, no links", qb::Overwrite::NoLinks, true, true, false,
         Meanwhile::Nothing, -1, "old", 0},
        {"a hard link made before the open in place", qb::Overwrite::NoLinks, true, false, true,
         Meanwhile::HardLinkMade, 5, "old", 0},
        // The file has taken its place by then; the failure says it is not confirmed.
        {"the folder sync fails", qb::Overwrite::Allowed, true, false, false,
         Meanwhile::FolderSyncFails, 5, "new bytes", 1},
        {"replaced, links allowed", qb::Overwrite::Allowed, true, false, false, Meanwhile::Nothing,
         0, "new bytes", 1},
    };
    int number = 0;
    for (const auto& row : rows) {
        check::Case in(std::string("last moment: ") + row.name);
        const std::string place = folder("last" + std::to_string(++number));
        files::fs::create_directory(files::pathOf(place));
        const std::string target = files::pathOf(place + "/target").make_preferred().u8string();
        const std::string other = files::pathOf(place + "/other").make_preferred().u8string();
        if (row.existing)
            files::write(target, "old");
        // The target must have been written already, as a hard link needs an existing file to
        // point to.
        if (row.otherLink)
            files::fs::create_hard_link(files::pathOf(target), files::pathOf(other));
        std::string text;
        int code = 0;
        {
            FaultyHost host;
            // Changes what the save is told about the target, so that it takes the way of writing
            // in place on any file system.
            if (row.inPlace)
                host.add(
                    FaultyHost::seenAs("target", [](qb::SaveTarget& t) { t.keepInPlace = true; }));
            // The name is free when the save begins and taken by the time of the publish. The save
            // has to fail with 80 there and leave "theirs" alone.
            if (row.meanwhile == Meanwhile::FileMade)
                host.add(FaultyHost::meanwhile(Op::Publish, "target",
                                               [&] { files::write(target, "theirs"); }));
            if (row.meanwhile == Meanwhile::FolderSyncFails)
                host.add(FaultyHost::fail(Op::SyncFolder, 5));
            // The target has a single link when the save first looks and a second one when it is
            // opened to be written. The save has to notice before it changes a byte, since both
            // names share the same contents.
            if (row.meanwhile == Meanwhile::HardLinkMade)
                host.add(FaultyHost::meanwhile(Op::Open, "target", [&] {
                    files::fs::create_hard_link(files::pathOf(target), files::pathOf(other));
                }));
            try {
                qb::SavedFile out(target, row.overwrite);
                out.write("new bytes", 9);
                out.commit();
            } catch (const qb::IoError& failure) {
                code = failure.code();
            } catch (const qb::Failure& failure) {
                code = -1;
                text = failure.what();
            }
            // Read inside the block, as the count goes away with the host.
            CHECK_EQ(host.calls(Op::SyncFolder), row.folderSyncs);
        }
        CHECK_EQ(code, row.code);
        if (row.otherLink)
            CHECK_EQ(text, std::string("A file with other hard links; not replaced"));
        CHECK_EQ(files::read(target), std::string(row.after));
        // Both names lead to one file, so a write in place that was not refused would have changed
        // the bytes under this name too.
        if (row.otherLink || row.meanwhile == Meanwhile::HardLinkMade)
            CHECK_EQ(files::read(other), std::string("old"));
        CHECK_EQ(files::Folder::temporaryFilesIn(place), 0);
    }
}

} // namespace

int main() {
    // Shared by all the tests, which keep apart by using names of their own in it. It is removed
    // when main returns, after the result has been worked out.
    const files::Folder folder;
    textsOfCodes();
    openFailures(folder);
    readOnlyFile(folder);
    readsAndSeeks(folder);
    readsSeeksAndWrites(folder);
    readsAcrossTheReadAhead(folder);
    seekSeesChangesMadeByOthers(folder);
    operationsOnAClosedFile(folder);
    sameFile(folder);
    stamps(folder);
    namesBeyondAscii(folder);
    savingWhole(folder);
    savingAtTheLastMoment(folder);
    savingManyIntoOneFolder(folder);
    return check::result();
}
