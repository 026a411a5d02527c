// What the backups record and what restore and the editing commands make of them: a .bak is
// taken back only over the archive its rebuild left, only the program's own .bak is removed or
// replaced, an undo file is applied only to an archive whose header and table are as it found
// them, and a change cut off stops every other edit until restore.

#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/patch.h"
#include "faulty_host.h"
#include "fixtures.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
using Op = FaultyHost::Op;

namespace {

std::string str(const QString& path) {
    return path.toStdString();
}

void putInt64(QByteArray& out, qint64 value) {
    for (int i = 0; i < 8; ++i)
        out += char(quint64(value) >> (8 * i));
}

// A record as a rebuild writes it, for the files as they are now: one that matches them.
QByteArray recordFor(const QString& archive, const QString& backup) {
    QByteArray record("QBBACK1\n");
    for (const QString& path : {archive, backup}) {
        qb::CheckedFile file;
        file.bind(str(path));
        file.openForReading();
        qb::FileStamp stamp;
        if (qb::fileHost().stamp(file.handle(), stamp) != 0)
            return {};
        const QByteArray bytes = readFile(path);
        const qint64 count =
            qb::decodeInt32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 12);
        const qint64 tableEnd = std::min<qint64>(bytes.size(), 20 + 20 * count);
        putInt64(record, qint64(stamp.volume));
        putInt64(record, qint64(stamp.file));
        putInt64(record, stamp.length);
        putInt64(record, stamp.written);
        putInt64(record, qint64(qb::hashRange(file, 0, tableEnd)));
    }
    return record;
}

// Writes bytes over the file at offset in place, as the window's Replace does, and moves its
// modification time on a second, as any later write would.
void writeInPlace(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    QVERIFY(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
}

} // namespace

class TestBackups : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString m_archive;
    QString m_bak;
    QString m_undo;
    QByteArray m_original;

    // The sample archive and the files the commands take, alone in the folder.
    void fresh() {
        for (const QString& name : m_dir.files())
            QFile::remove(m_dir.path(name));
        writeFile(m_archive, sampleArchive());
        m_original = readFile(m_archive);
        m_dir.file("extra", "0123456789AB");
        m_dir.file("short", "xyz");
        m_dir.file("gamma-bytes", QByteArray(kGamma.data, kGamma.size));
    }

    // What restore says when it refuses; empty when it restores.
    QString restoreRefusal() const {
        try {
            qb::restoreArchive(str(m_archive), {});
        } catch (const qb::Failure& failure) {
            return failure.what();
        }
        return {};
    }

    using Command = std::function<void(const qb::EditOptions&)>;
    Command replacing(const char* file, bool grow) const {
        return [=](const qb::EditOptions& o) {
            qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path(file)), grow, o);
        };
    }
    // The window's Replace of the entry with the file, as its handler runs it.
    void windowReplacing(const char* file) const {
        const QByteArray bytes = readFile(m_archive);
        const auto field = [&](int at) {
            return qb::decodeInt32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
        };
        const int record = 20 + 20 * kBeta.row;
        qb::CheckedFile archive;
        qb::openArchive(archive, str(m_archive));
        qb::CheckedFile replacement;
        replacement.bind(str(m_dir.path(file)));
        replacement.openForReading();
        qb::replaceEntry(archive, {field(record + 12), field(record + 16)}, replacement,
                         replacement.size());
    }
    Command removing() const {
        return [=](const qb::EditOptions& o) { qb::removeEntry(str(m_archive), kGamma.row, o); };
    }
    // Each editing command, with its name.
    std::vector<std::pair<QString, Command>> everyCommand() const {
        qb::PatchStep change;
        change.kind = qb::PatchStep::Kind::Remove;
        change.name = kGamma.name;
        change.expectedSize = kGamma.size;
        qb::CheckedFile gamma;
        gamma.bind(str(m_dir.path("gamma-bytes")));
        gamma.openForReading();
        change.expectedHash = qb::hashRange(gamma, 0, kGamma.size);
        return {
            {"replace", replacing("short", false)},
            {"replace --grow", replacing("extra", true)},
            {"add",
             [=](const qb::EditOptions& o) {
                 qb::addEntry(str(m_archive), str(m_dir.path("extra")), "", o);
             }},
            {"remove", removing()},
            {"rename",
             [=](const qb::EditOptions& o) { qb::renameEntry(str(m_archive), 0, "a.txt", o); }},
            {"compact", [=](const qb::EditOptions& o) { qb::compactArchive(str(m_archive), o); }},
            {"apply",
             [=](const qb::EditOptions& o) {
                 qb::applyPatch(str(m_archive), {change}, str(m_dir.path()), o);
             }},
        };
    }

private slots:
    void initTestCase() {
        m_archive = m_dir.path("edit.CDF");
        m_bak = m_archive + ".bak";
        m_undo = m_archive + ".undo";
    }
    void init() { fresh(); }

    // A .bak is taken back only while the archive is the one its rebuild left and the .bak the
    // one it kept, and only when the .bak is a CDF archive one can read; otherwise restore says
    // why and writes nothing.
    void bakRefusals_data() {
        QTest::addColumn<std::function<void(TestBackups*)>>("spoil");
        QTest::addColumn<QString>("reason");
        using Spoil = std::function<void(TestBackups*)>;
        QTest::newRow("written in place since, as by the window")
            // alpha.txt's data, behind the two records left.
            << Spoil([](TestBackups* t) {
                   writeInPlace(t->m_archive, qb::kHeaderSize + 2 * qb::kRecordSize, "alp");
               })
            << "edit.CDF was changed after the rebuild that kept edit.CDF.bak";
        QTest::newRow("grown since") << Spoil([](TestBackups* t) {
            QFile file(t->m_archive);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        }) << "was changed after the rebuild";
        QTest::newRow("the same bytes, another file") << Spoil([](TestBackups* t) {
            const QByteArray bytes = readFile(t->m_archive);
            QVERIFY(QFile::remove(t->m_archive));
            writeFile(t->m_archive, bytes);
        }) << "was changed after the rebuild";
        QTest::newRow("a text file as .bak") << Spoil([](TestBackups* t) {
            QVERIFY(QFile::remove(t->m_bak));
            writeFile(t->m_bak, "my own notes\r\n");
        }) << "edit.CDF.bak is not the backup its record describes";
        QTest::newRow("an older version's .bak, no record")
            << Spoil([](TestBackups* t) { QVERIFY(QFile::remove(t->m_bak + ".record")); })
            << "edit.CDF.bak has no record of the rebuild that made it (edit.CDF.bak.record)";
        QTest::newRow("a record made up for a file that is no archive")
            << Spoil([](TestBackups* t) {
                   QVERIFY(QFile::remove(t->m_bak));
                   writeFile(t->m_bak, QByteArray("QB-PREFIX\0\0\0\x05\0\0\0\0\0\0\0cut", 23));
                   writeFile(t->m_bak + ".record", recordFor(t->m_archive, t->m_bak));
               })
            << "edit.CDF.bak is not a readable CDF archive (the table is cut short";
    }
    void bakRefusals() {
        QFETCH(std::function<void(TestBackups*)>, spoil);
        QFETCH(QString, reason);
        removing()({});
        spoil(this);
        const QByteArray archive = readFile(m_archive);
        const QByteArray bak = readFile(m_bak);
        const QString text = restoreRefusal();
        QVERIFY2(text.contains(reason) && text.endsWith("; nothing restored"), qPrintable(text));
        QCOMPARE(readFile(m_archive), archive);
        QCOMPARE(readFile(m_bak), bak);
    }

    // The record the test makes matches what a rebuild records: restore takes that .bak back.
    void madeUpRecordOfTheRealFilesRestores() {
        removing()({});
        writeFile(m_bak + ".record", recordFor(m_archive, m_bak));
        QCOMPARE(restoreRefusal(), QString());
        QCOMPARE(readFile(m_archive), m_original);
    }

    // A file of the user's named ARCHIVE.bak is never removed or replaced: a rebuild that would
    // keep a backup refuses, the others leave it as it is.
    void usersBakKept_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<bool>("refused");
        for (const auto& [name, command] : everyCommand()) {
            const bool inPlace = name.startsWith("replace");
            QTest::newRow(qPrintable(name)) << name << true << !inPlace;
            QTest::newRow(qPrintable(name + " --no-backup")) << name << false << false;
        }
    }
    void usersBakKept() {
        QFETCH(QString, command);
        QFETCH(bool, backup);
        QFETCH(bool, refused);
        writeFile(m_bak, "my own notes\r\n");
        qb::EditOptions options;
        options.backup = backup;
        QString text;
        for (const auto& [name, run] : everyCommand()) {
            if (name != command)
                continue;
            try {
                run(options);
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        QCOMPARE(readFile(m_bak), QByteArray("my own notes\r\n"));
        QCOMPARE(!text.isEmpty(), refused);
        if (refused) {
            QCOMPARE(text, "Nothing written: edit.CDF.bak has no record of the rebuild that made "
                           "it (edit.CDF.bak.record), so it is not known to be a backup of this "
                           "program; move it away, or use --no-backup");
            QCOMPARE(readFile(m_archive), m_original);
        } else if (command != "compact") { // the sample is compact already
            QVERIFY(readFile(m_archive) != m_original);
        }
        // Never taken for a backup either.
        if (!QFile::exists(m_undo))
            QVERIFY(restoreRefusal().contains("has no record"));
    }

    // The program's own .bak goes when a later change keeps none or keeps an undo file instead.
    void ownBakReplaced() {
        for (const auto& [name, run] : everyCommand()) {
            fresh();
            qb::compactArchive(str(m_archive), {});
            QVERIFY(QFile::exists(m_bak));
            qb::EditOptions options;
            options.backup = false;
            run(options);
            QVERIFY2(!QFile::exists(m_bak) && !QFile::exists(m_bak + ".record"), qPrintable(name));
            QVERIFY2(restoreRefusal().startsWith("Nothing to restore"), qPrintable(name));
        }
    }

    // A replacement that fails keeps the .bak of the rebuild before it, with its record, until
    // it is done: a failure before the archive is touched leaves it to restore, and so does one
    // whose bytes were put back, the archive's time with them. One whose putting back failed
    // too leaves the archive to its undo file.
    void failedReplaceKeepsEarlierBak_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("restores"); // restore takes the .bak back
        const FaultyHost::Fault undoFull = FaultyHost::fail(Op::Write, qb::io::DiskFull, ".undo");
        const FaultyHost::Fault writeFull =
            FaultyHost::fail(Op::Write, qb::io::DiskFull, "edit.CDF").after(1);
        const FaultyHost::Fault syncFull =
            FaultyHost::fail(Op::Sync, qb::io::DiskFull, "edit.CDF").after(1);
        QTest::newRow("replace, its undo file not written")
            << "replace" << planting(undoFull) << true;
        QTest::newRow("replace --grow, its undo file not written")
            << "replace --grow" << planting(undoFull) << true;
        QTest::newRow("replace --grow, the appended bytes not written, the record put back")
            << "replace --grow" << planting(writeFull.once()) << true;
        QTest::newRow("replace --grow, the appended bytes not written, nor the record")
            << "replace --grow" << planting(writeFull) << false;
        QTest::newRow("replace, the archive's sync failing once, the bytes put back")
            << "replace" << planting(syncFull.once()) << true;
        QTest::newRow("replace, the archive's sync failing")
            << "replace" << planting(syncFull) << false;
        QTest::newRow("the window's Replace, the archive's sync failing once, the bytes put back")
            << "window" << planting(FaultyHost::fail(Op::Sync, qb::io::DiskFull, "edit.CDF").once())
            << true;
    }
    void failedReplaceKeepsEarlierBak() {
        QFETCH(QString, command);
        QFETCH(Plant, plant);
        QFETCH(bool, restores);
        removing()({});
        // Written a while ago, as the archive a user edits mostly was: any write of the
        // replacement moves its time, however coarse the file system's clock.
        {
            QFile file(m_archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
            QVERIFY(file.setFileTime(written.addSecs(-60), QFileDevice::FileModificationTime));
        }
        writeFile(m_bak + ".record", recordFor(m_archive, m_bak));
        const QByteArray rebuilt = readFile(m_archive);
        const QByteArray bak = readFile(m_bak);
        const QByteArray record = readFile(m_bak + ".record");
        QString text;
        {
            FaultyHost host;
            plant(host);
            try {
                if (command == "window")
                    windowReplacing("short");
                else
                    replacing(command == "replace" ? "short" : "extra", command != "replace")({});
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        QVERIFY2(text.contains("Disk full"), qPrintable(text));
        QCOMPARE(readFile(m_bak), bak);
        QCOMPARE(readFile(m_bak + ".record"), record);
        if (restores) {
            QCOMPARE(readFile(m_archive), rebuilt);
            QVERIFY(!QFile::exists(m_undo));
            QCOMPARE(restoreRefusal(), QString());
            QCOMPARE(readFile(m_archive), m_original);
        }
    }

    // A rebuild whose archive does not take the old one's place removes the .bak it linked;
    // where that fails too, it says so, and leaves the .bak with its record, as a rebuild cut
    // off does, so that the next rebuild takes it for its own.
    void bakLeftBehindSaid() {
        QString text;
        {
            FaultyHost host;
            // The record is published first, then the archive.
            host.add(FaultyHost::fail(Op::Publish, qb::io::AccessDenied, "edit.CDF").after(1));
            host.add(FaultyHost::fail(Op::Remove, qb::io::AccessDenied, "edit.CDF.bak"));
            try {
                removing()({});
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        QCOMPARE(text, "File access denied; edit.CDF.bak, a second name of the archive made for "
                       "the backup, could not be removed (File access denied)");
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(restoreRefusal().contains("is the archive itself"));
        removing()({});
        QCOMPARE(restoreRefusal(), QString());
        QCOMPARE(readFile(m_archive), m_original);
    }

    // A file of the user's, or a symbolic link, named ARCHIVE.undo or ARCHIVE.bak.record is
    // never removed or replaced: a command that would write one refuses, the others leave it.
    void usersUndoAndRecordKept_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("refusal");
        for (const QString suffix : {".undo", ".bak.record"}) {
            for (const bool link : {false, true}) {
                for (const auto& [name, command] : everyCommand()) {
                    for (const bool backup : {true, false}) {
                        const bool inPlace = name.startsWith("replace");
                        QString refusal;
                        if (suffix == ".undo" && inPlace)
                            refusal = "Nothing written: edit.CDF.undo is not an undo file of this "
                                      "program; move it away";
                        if (suffix == ".bak.record" && !inPlace && backup)
                            refusal = "Nothing written: edit.CDF.bak.record is not a backup "
                                      "record of this program; move it away, or use --no-backup";
                        const QString row = suffix + (link ? " link, " : ", ") + name +
                                            (backup ? "" : " --no-backup");
                        QTest::newRow(qPrintable(row))
                            << suffix << link << name << backup << refusal;
                    }
                }
            }
        }
    }
    void usersUndoAndRecordKept() {
        QFETCH(QString, suffix);
        QFETCH(bool, link);
        QFETCH(QString, command);
        QFETCH(bool, backup);
        QFETCH(QString, refusal);
        const QString users = m_archive + suffix;
        const QByteArray notes("my own notes\r\n");
        if (link) {
            m_dir.file("notes", notes);
            QVERIFY(QFile::link("notes", users));
        } else {
            writeFile(users, notes);
        }
        const auto kept = [&] {
            QCOMPARE(QFileInfo(users).isSymLink(), link);
            QCOMPARE(readFile(users), notes);
        };
        qb::EditOptions options;
        options.backup = backup;
        QString text;
        for (const auto& [name, run] : everyCommand()) {
            if (name != command)
                continue;
            try {
                run(options);
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        kept();
        QCOMPARE(text, refusal);
        if (!refusal.isEmpty())
            QCOMPARE(readFile(m_archive), m_original);
        else if (command != "compact") // the sample is compact already
            QVERIFY(readFile(m_archive) != m_original);
        // Nor does restore take it, or remove it after restoring from a .bak.
        restoreRefusal();
        kept();
    }

    // An undo file is applied only to an archive whose header and table, but for its range,
    // and whose length are as the change found them, also one marked unfinished.
    void undoRefusals_data() {
        QTest::addColumn<QByteArray>("undo");
        QTest::addColumn<QString>("reason");
        const auto undoOf = [](const char* magic, qint64 oldLength, qint64 newLength,
                               qint64 position, const QByteArray& bytes, quint64 outside) {
            QByteArray undo(magic);
            for (const qint64 value : {oldLength, newLength, position, qint64(bytes.size())})
                putInt64(undo, value);
            putInt64(undo, 0);
            putInt64(undo, qint64(outside));
            return undo + bytes;
        };
        const qint64 length = sampleArchive().size();
        QTest::newRow("over the header")
            << undoOf("QBUNDU2\n", length, length, 0, QByteArray(20, 'X'), 0)
            << "was changed after the change edit.CDF.undo records";
        QTest::newRow("cut to 10 bytes")
            << undoOf("QBUNDU2\n", 10, length, 4, "abcdef", 0) << "was changed after";
        QTest::newRow("an older version's, unfinished")
            << undoOf("QBUNDOR\n", length, length, 0, QByteArray(20, 'X'), 0).remove(48, 8)
            << "edit.CDF.undo is marked unfinished but comes from an older version, which "
               "recorded nothing to check the archive against; nothing restored (remove it to "
               "go on without it)";
    }
    void undoRefusals() {
        QFETCH(QByteArray, undo);
        QFETCH(QString, reason);
        writeFile(m_undo, undo);
        const QString text = restoreRefusal();
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(readFile(m_archive), m_original);
        QCOMPARE(readFile(m_undo), undo);
    }

    // An undo file of a real change, left unfinished, with the table changed since around its
    // range: refused; with the table as it was: restored.
    void unfinishedUndoChecksTheTable() {
        for (const bool changeTable : {true, false}) {
            fresh();
            replacing("short", false)({});
            QByteArray undo = readFile(m_undo);
            undo.replace(0, 8, "QBUNDU3\n");
            writeFile(m_undo, undo);
            if (changeTable)
                writeInPlace(m_archive, 20 + 20 * kGamma.row, "G");
            const QString text = restoreRefusal();
            QCOMPARE(text.contains("was changed after"), changeTable);
            QCOMPARE(readFile(m_archive) == m_original, !changeTable);
        }
    }

    // An older version's finished undo file still takes its change back: the first kept no
    // hash of the table, and both kept the old bytes right behind their fields.
    void olderFinishedUndoRestores_data() {
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<int>("fields"); // after the mark, 8 bytes each
        QTest::newRow("first version") << QByteArray("QBUNDO1\n") << 5;
        QTest::newRow("second version") << QByteArray("QBUNDO2\n") << 6;
    }
    void olderFinishedUndoRestores() {
        QFETCH(QByteArray, magic);
        QFETCH(int, fields);
        replacing("short", false)({});
        const QByteArray undo = readFile(m_undo);
        // Where this version keeps the old bytes: its seventh field.
        qint64 at = 0;
        for (int i = 7; i >= 0; --i)
            at = (at << 8) | quint8(undo[56 + i]);
        QVERIFY(at >= 64 && at < undo.size());
        writeFile(m_undo, magic + undo.mid(8, 8 * fields) + undo.mid(at));
        QCOMPARE(restoreRefusal(), QString());
        QCOMPARE(readFile(m_archive), m_original);
    }

    // The old bytes go to the undo file by the kernel's copy, at an entry's offset that lies
    // anywhere within a page: the undo file keeps them where they lay within one. A copy that
    // fails stops the change before the archive is written.
    void oldBytesKeptByKernelCopy() {
        QVERIFY(kBeta.offset % 4096 != 0);
        QString text;
        {
            FaultyHost host;
            host.add(FaultyHost::fail(Op::CopyRange, qb::io::DiskFull));
            try {
                replacing("short", false)({});
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        QVERIFY2(text.contains("Disk full"), qPrintable(text));
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(!QFile::exists(m_undo));
    }

    // Restore takes the old bytes back from the undo file as it copies them, in pieces (by the
    // kernel's copy where the system has one), never the whole entry in memory at once: an
    // entry of several pieces with an odd tail comes back whole, and restore's progress moves
    // with each piece.
    void restoreCopiesFromTheUndoFile_data() {
        QTest::addColumn<bool>("kernelCopy");
        QTest::newRow("the kernel's copy") << true;
        QTest::newRow("pieces through memory") << false;
    }
    void restoreCopiesFromTheUndoFile() {
        QFETCH(bool, kernelCopy);
        if (kernelCopy && !FaultyHost::systemCopiesRanges(str(m_dir.path())))
            QSKIP("the file system here has no file-to-file copy");
        QByteArray big(3 * 1024 * 1024 + 5, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 4096);
        writeFile(m_archive, packed({{"a", "xyz"}, {"big.bin", big}}));
        const QByteArray original = readFile(m_archive);
        m_dir.file("new", QByteArray(big.size(), 'n'));
        qb::replaceOrGrow(str(m_archive), 1, str(m_dir.path("new")), false, {});
        QVERIFY(readFile(m_archive) != original);
        QVERIFY(QFile::exists(m_undo));

        std::vector<std::int64_t> heard;
        qb::EditOptions options;
        options.progress = [&](std::int64_t done, std::int64_t total) {
            QCOMPARE(total, std::int64_t(big.size()));
            heard.push_back(done);
        };
        FaultyHost host;
        if (!kernelCopy)
            host.add(FaultyHost::noCopyRange());
        qb::restoreArchive(str(m_archive), options);
        QCOMPARE(readFile(m_archive), original);
        QVERIFY(!QFile::exists(m_undo));
        if (kernelCopy) {
            QCOMPARE(host.copiedByHost(), std::int64_t(big.size()));
        } else {
            const std::int64_t mib = 1024 * 1024;
            const std::vector<std::int64_t> pieces{0,       mib,        2 * mib,
                                                   3 * mib, big.size(), big.size()};
            QCOMPARE(heard, pieces);
        }
    }

    // A replacement without a backup cut off in its write still leaves the way back, and a
    // finished one leaves no undo file.
    void noBackupInPlaceCutOff() {
        qb::EditOptions options;
        options.backup = false;
        replacing("short", false)(options);
        QVERIFY(!QFile::exists(m_undo));
        fresh();
        const pid_t child = forkChild();
        if (child == 0) {
            FaultyHost host;
            host.add(FaultyHost::noCopyRange());
            // The undo file goes out in two writes, its fields and the old bytes; the archive's
            // first write is cut short and the program dies.
            FaultyHost::Fault torn = FaultyHost::cut(Op::Write, 1).after(2).once();
            torn.then = [] { ::_exit(0); };
            host.add(torn);
            try {
                replacing("short", false)(options);
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(readFile(m_archive) != m_original);
        QVERIFY(qb::changeCutOff(str(m_archive)));
        QCOMPARE(restoreRefusal(), QString());
        QCOMPARE(readFile(m_archive), m_original);
    }

    // While a change is cut off, every editing command refuses, dry runs too, and restore puts
    // it right.
    void cutOffStopsEveryEdit() {
        replacing("short", false)({});
        QByteArray undo = readFile(m_undo);
        undo.replace(0, 8, "QBUNDU3\n");
        writeFile(m_undo, undo);
        const QByteArray torn = readFile(m_archive);
        for (const bool dryRun : {false, true}) {
            for (const auto& [name, run] : everyCommand()) {
                qb::EditOptions options;
                options.dryRun = dryRun;
                QString text;
                try {
                    run(options);
                } catch (const qb::Failure& failure) {
                    text = failure.what();
                }
                QCOMPARE(text, "A change to " + m_archive + " was cut off; run restore first.");
                QCOMPARE(readFile(m_archive), torn);
                QCOMPARE(readFile(m_undo), undo);
            }
        }
        QCOMPARE(restoreRefusal(), QString());
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(!qb::changeCutOff(str(m_archive)));
        removing()({});
    }

    // A rebuild cut off after an in-place change leaves both backups; restore takes the one
    // that is not stale: the undo file while the .bak is only a second name of the archive,
    // the .bak once the rebuild took the archive's place.
    void bothBackupsLeft_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("skip");
        QTest::addColumn<bool>("fromBak");
        // The record is published first, then the archive.
        QTest::newRow("before the archive is published") << Op::Publish << "edit.CDF" << 1 << false;
        QTest::newRow("before the undo file is removed") << Op::Remove << ".undo" << 0 << true;
    }
    void bothBackupsLeft() {
        QFETCH(Op, op);
        QFETCH(QString, path);
        QFETCH(int, skip);
        QFETCH(bool, fromBak);
        replacing("short", false)({});
        const QByteArray replaced = readFile(m_archive);
        const pid_t child = forkChild();
        if (child == 0) {
            FaultyHost host;
            host.add(FaultyHost::meanwhile(op, str(path), [] { ::_exit(0); }).after(skip));
            try {
                removing()({});
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFile::exists(m_bak) && QFile::exists(m_undo));
        const QString text = restoreRefusal();
        QVERIFY2(text.isEmpty(), qPrintable(text));
        QCOMPARE(readFile(m_archive), fromBak ? replaced : m_original);
        QVERIFY(!QFile::exists(m_bak) && !QFile::exists(m_undo) &&
                !QFile::exists(m_bak + ".record"));
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "test_backups.moc"
