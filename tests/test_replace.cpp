// Replacing an entry's bytes through the real window: what changes in the archive and what
// never does, the refusals, and the state the command leaves behind. The fits, the failures
// before writing and a Replace after a Replace are window cases both backends run
// (window_cases.cpp).

#include "faulty_host.h"
#include "window_fixtures.h"

#include "archive/background.h"
#include "archive/commands.h"
#include "archive/edit.h"

#include <QTest>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <functional>
#include <future>

using namespace fixtures;

namespace {
// An archive's entries with big's data starting at offset 4096, a page's start, between a
// filler and a short entry behind it.
std::vector<qb::NewEntry> atAPage(const QByteArray& big) {
    return {{"pad", std::vector<std::uint8_t>(4096 - 20 - 3 * 20, 'p')},
            {"big", std::vector<std::uint8_t>(big.begin(), big.end())},
            {"after", {'a', 'f', 't'}}};
}

// Strikes op on files whose path holds pathPart: the first call takes at most limit bytes, the
// next fails with code.
Plant shortThenFailing(FaultyHost::Op op, std::size_t limit, int code,
                       const std::string& pathPart = {}) {
    return [=](FaultyHost& host) {
        host.add(FaultyHost::fail(op, code, pathPart).after(1).once());
        host.add(FaultyHost::cut(op, limit).on(pathPart)); // after the other: it ends the search
    };
}
} // namespace

class TestReplace : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString m_archive;
    const QByteArray m_original = sampleArchive();

private slots:
    void initTestCase() { m_archive = m_dir.path(QStringLiteral("replace.CDF")); }
    // Each case's archive is written anew; an undo file a failed case left would make every
    // later one fail as a cut-off change instead of on its own.
    void init() { QFile::remove(m_archive + QStringLiteral(".undo")); }

    void largerIsRefused() {
        Window window;
        window.openSample(m_archive, kBeta);
        window.clickWith(window->Button3, m_dir.file("eight", "12345678"));
        QCOMPARE(window.reportTexts(),
                 QStringList{"Replacement of 8 bytes does not fit the entry of 7 bytes."});
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(window->ArchiveFile.isOpen());
        QVERIFY(!window->ReplacementFile.isOpen());
        // The archive is still open: a fitting file goes in without a new Open.
        window.clickWith(window->Button3, m_dir.file("seven", "7777777"));
        QCOMPARE(window.reports().size(), std::size_t{1});
        QCOMPARE(readFile(m_archive), sampleWith(kBeta, "7777777"));
    }

    void readOnlyReplacementWorks() {
        const QString replacement = m_dir.file("readonly", "ro");
        QFile::setPermissions(replacement, QFile::ReadOwner);
        FaultyHost host; // read-only for root as well
        host.add(FaultyHost::readOnly("readonly"));
        Window window;
        window.openSample(m_archive, kBeta);
        window.clickWith(window->Button3, replacement);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(m_archive), sampleWith(kBeta, "ro"));
        QFile::setPermissions(replacement, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Failures once the checks have passed: reported; the archive is as it was unless the
    // bytes were complete and synced before the failure (a failed close), and the archive is
    // left open unless its close was the step that failed.
    void failingWrites_data() {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("archiveOpen");
        using Op = FaultyHost::Op;
        QTest::newRow("disk full") << planting(FaultyHost::fail(Op::Write, qb::io::DiskFull))
                                   << "Disk full." << false << true;
        QTest::newRow("write takes nothing")
            << planting(FaultyHost::cut(Op::Write, 0)) << "Disk full." << false << true;
        QTest::newRow("disk full after two bytes")
            << shortThenFailing(Op::Write, 2, qb::io::DiskFull) << "Disk full." << false << true;
        QTest::newRow("replacement unreadable after two bytes")
            << shortThenFailing(Op::Read, 2, FaultyHost::kDeviceError, "fits") << "I/O error 1005."
            << false << true;
        QTest::newRow("archive read error")
            << planting(FaultyHost::fail(Op::Read, FaultyHost::kDeviceError)) << "I/O error 1005."
            << false << true;
        QTest::newRow("sync fails")
            << planting(FaultyHost::fail(Op::Sync, FaultyHost::kDeviceError)) << "I/O error 1005."
            << false << true;
        // Struck only once the old bytes are kept aside: they go back from ARCHIVE.undo.
        QTest::newRow("disk full writing the archive")
            << planting(FaultyHost::fail(Op::Write, qb::io::DiskFull).onFile("replace.CDF").once())
            << "Disk full." << false << true;
        QTest::newRow("archive sync fails once")
            << planting(FaultyHost::fail(Op::Sync, FaultyHost::kDeviceError)
                            .onFile("replace.CDF")
                            .once())
            << "I/O error 1005." << false << true;
        QTest::newRow("close fails")
            << planting(FaultyHost::fail(Op::Close, FaultyHost::kDeviceError)) << "I/O error 1005."
            << true << false;
    }
    void failingWrites() {
        QFETCH(Plant, plant);
        QFETCH(QString, report);
        QFETCH(bool, written);
        QFETCH(bool, archiveOpen);
        for (const bool byHostCopy : {true, false}) {
            // In place before the archive is opened, so that a fault can strike it by its name.
            FaultyHost host;
            Window window;
            window.openSample(m_archive, kBeta);
            if (!byHostCopy)
                host.add(FaultyHost::noCopyRange());
            plant(host);
            window.clickWith(window->Button3, m_dir.file("fits", "fits"));
            QCOMPARE(window.reportTexts(), QStringList{report});
            QCOMPARE(readFile(m_archive), written ? sampleWith(kBeta, "fits") : m_original);
            QCOMPARE(window->ArchiveFile.isOpen(), archiveOpen);
            QVERIFY(!window->ReplacementFile.isOpen());
            QVERIFY(!QFile::exists(m_archive + ".undo"));
        }
    }

    // The bytes are on the disk before the archive is closed, and the old ones, kept in
    // ARCHIVE.undo meanwhile, are not kept past the Replace.
    void syncedBeforeClose() {
        FaultyHost host;
        Window window;
        window.openSample(m_archive, kBeta);
        int archiveSyncs = 0;
        int syncsAtClose = -1;
        FaultyHost::Fault counting = FaultyHost::meanwhile(FaultyHost::Op::Sync, {}, [&] {
                                         ++archiveSyncs;
                                     }).onFile("replace.CDF");
        counting.times = 1 << 30;
        host.add(counting);
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Close, {}, [&] {
                     syncsAtClose = archiveSyncs;
                 }).onFile("replace.CDF"));
        // Its removal is made durable too, so that a power cut cannot bring it back unfinished.
        bool removed = false;
        bool removalSynced = false;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Remove, {}, [&] {
                     removed = true;
                 }).onFile("replace.CDF.undo"));
        FaultyHost::Fault folderSynced = FaultyHost::meanwhile(FaultyHost::Op::SyncFolder, {}, [&] {
                                             removalSynced = removed;
                                         }).onFile("replace.CDF.undo");
        folderSynced.times = 1 << 30;
        host.add(folderSynced);
        window.clickWith(window->Button3, m_dir.file("synced", "synced"));
        QVERIFY(window.reports().empty());
        QCOMPARE(syncsAtClose, 1);
        QVERIFY(!QFile::exists(m_archive + ".undo"));
        QVERIFY(removalSynced);
    }

    // Entries whose data or place make a Replace refuse, with nothing written and the archive
    // still open; the checks come in the command's order.
    void refusedEntries_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("report");
        const QString abc = m_dir.file("abc", "abc");
        const QString hostile = m_dir.path(QStringLiteral("hostile.CDF"));
        const QString symbolic = m_dir.path(QStringLiteral("symbolic.CDF"));
        const QString hard = m_dir.path(QStringLiteral("hard.CDF"));
        QTest::newRow("over the header")
            << 1 << abc << "The entry overlaps the archive's header or entry table.";
        QTest::newRow("over the table")
            << 2 << abc << "The entry overlaps the archive's header or entry table.";
        QTest::newRow("far past the end") << 3 << abc << "The entry lies outside the archive.";
        QTest::newRow("running past the end") << 4 << abc << "The entry lies outside the archive.";
        QTest::newRow("negative size")
            << 5 << abc << "Replacement of 3 bytes does not fit the entry of -1 bytes.";
        QTest::newRow("the archive itself")
            << 0 << hostile << "Cannot replace an entry with the open archive.";
        QTest::newRow("a symbolic link to it")
            << 0 << symbolic << "Cannot replace an entry with the open archive.";
        QTest::newRow("a hard link to it")
            << 0 << hard << "Cannot replace an entry with the open archive.";
        QTest::newRow("the archive, over the header")
            << 1 << hostile << "Cannot replace an entry with the open archive.";
    }
    // A table cut short, or a count far beyond the file: only the header and the records that
    // lie in the file are guarded, so Replace works on the rows Open listed. A file of 91 bytes:
    // the header, three whole records and 11 bytes of data, "AAAAA" at 80 and "BBBBBB" at 85.
    void cutTableRows_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("report"); // empty: replaced
        QTest::newRow("cut table, behind the records") << 10 << 0 << QString();
        QTest::newRow("cut table, the file's last bytes") << 10 << 1 << QString();
        QTest::newRow("huge count, behind the records") << 2147483647 << 0 << QString();
        QTest::newRow("huge count, the file's last bytes") << 2147483647 << 1 << QString();
        QTest::newRow("cut table, over a listed record")
            << 10 << 2 << "The entry overlaps the archive's header or entry table.";
        QTest::newRow("huge count, over a listed record")
            << 2147483647 << 2 << "The entry overlaps the archive's header or entry table.";
    }
    void cutTableRows() {
        QFETCH(int, count);
        QFETCH(int, row);
        QFETCH(QString, report);
        std::vector<std::uint8_t> table;
        qb::appendRecord(table, "a", 80, 5);
        qb::appendRecord(table, "b", 85, 6);
        qb::appendRecord(table, "over", 50, 4);
        const QByteArray before = rawArchive(count, table) + "AAAAABBBBBB";
        QCOMPARE(before.size(), 91);
        const QString path = m_dir.file(QStringLiteral("cut.CDF"), before);
        Window window;
        window.open(path);
        QCOMPARE(window.reportTexts(), QStringList{"Read beyond end of file."});
        QCOMPARE(window->ListView1->count(), 3);
        window.select(row);
        window.clickWith(window->Button3, m_dir.file("xyz", "xyz"));
        const int offset = qs(window->OffsetEdit->text()).toInt();
        if (report.isEmpty()) {
            QCOMPARE(window.reportTexts(), QStringList{"Read beyond end of file."});
            QCOMPARE(readFile(path), QByteArray(before).replace(offset, 3, "xyz"));
            QVERIFY(!window->ArchiveFile.isOpen());
        } else {
            QCOMPARE(window.reportTexts(), (QStringList{"Read beyond end of file.", report}));
            QCOMPARE(readFile(path), before);
            QVERIFY(window->ArchiveFile.isOpen());
        }
    }

    void refusedEntries() {
        QFETCH(int, row);
        QFETCH(QString, replacement);
        QFETCH(QString, report);
        const QString path = m_dir.path(QStringLiteral("hostile.CDF"));
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 6);
        qb::appendRecord(bytes, "data", 140, 8);
        qb::appendRecord(bytes, "header", 0, 40);
        qb::appendRecord(bytes, "table", 100, 30);
        qb::appendRecord(bytes, "far", 2147483392, 8);
        qb::appendRecord(bytes, "tail", 144, 8);
        qb::appendRecord(bytes, "negsize", 140, -1);
        const QByteArray before = toBytes(bytes) + QByteArray("12345678");
        writeFile(path, before);
        const QString symbolic = m_dir.path(QStringLiteral("symbolic.CDF"));
        const QString hard = m_dir.path(QStringLiteral("hard.CDF"));
        QFile::remove(symbolic);
        QFile::remove(hard);
        QVERIFY(QFile::link(path, symbolic));
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(hard).constData()) ==
                0);
        Window window;
        window.open(path);
        QVERIFY(window.reports().empty());
        window.select(row);
        window.clickWith(window->Button3, replacement);
        QCOMPARE(window.reportTexts(), QStringList{report});
        QCOMPARE(readFile(path), before);
        QVERIFY(window->ArchiveFile.isOpen());
        QVERIFY(!window->ReplacementFile.isOpen());
    }

    // A large entry's old bytes wait in ARCHIVE.undo and go back from it when the write fails
    // part-way, with the archive's modification time; nothing is left in the folder.
    void largeEntryPutBack_data() {
        QTest::addColumn<bool>("byHostCopy");
        QTest::newRow("host copy") << true;
        QTest::newRow("plain copy") << false;
    }
    void largeEntryPutBack() {
        QFETCH(bool, byHostCopy);
        Scratch folder;
        const int size = 3 * 1024 * 1024 + 5;
        QByteArray old(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            old[i] = char(i * 7 + (i >> 9));
        const QString path = folder.path(QStringLiteral("big.CDF"));
        writeFile(path, toBytes(qb::buildArchive(atAPage(old))));
        const QByteArray before = readFile(path);
        const QDateTime written = QDateTime::fromSecsSinceEpoch(1500000000);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) &&
                    file.setFileTime(written, QFileDevice::FileModificationTime));
        }
        const QString replacement = m_dir.file(QStringLiteral("big-new"), QByteArray(size, 'n'));
        FaultyHost host;
        Window window;
        window.openAt(path, 1);
        if (!byHostCopy)
            host.add(FaultyHost::noCopyRange());
        // A million bytes of the new data go in, then the disk is full.
        bool undoThere = false;
        host.add(FaultyHost::fail(FaultyHost::Op::Write, qb::io::DiskFull)
                     .onFile("big.CDF")
                     .after(1)
                     .once());
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, {}, [&] {
                     undoThere = QFile::exists(path + ".undo");
                 }).onFile("big.CDF"));
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 1000000).onFile("big.CDF"));
        window.clickWith(window->Button3, replacement);
        QCOMPARE(window.reportTexts(), QStringList{"Disk full."});
        QVERIFY(undoThere);
        QVERIFY(readFile(path) == before);
        QCOMPARE(QFileInfo(path).lastModified(), written);
        QCOMPARE(folder.files(), QStringList{"big.CDF"});
    }

    // ARCHIVE.undo removed once the Replace is done is let go of in the background, so that
    // nobody waits while its blocks are freed.
    void undoLetGoInBackground() {
        const int size = 2 * 1024 * 1024;
        const QString path =
            m_dir.file(QStringLiteral("aside.CDF"),
                       toBytes(qb::buildArchive({{"big", std::vector<std::uint8_t>(size, 'o')}})));
        const QString replacement = m_dir.file(QStringLiteral("aside-new"), QByteArray(size, 'n'));
        qb::finishBackgroundWork();
        const auto before = unnamedFilesHeld();
        if (!before)
            QSKIP("this system does not list a process's open files");
        std::promise<void> gate;
        qb::runInBackground([opened = gate.get_future().share()] { opened.wait(); });
        {
            qb::CheckedFile archive, fresh;
            qb::openArchive(archive, path.toStdString());
            fresh.bind(replacement.toStdString());
            fresh.openForReading();
            qb::replaceEntry(archive, {40, size}, fresh, size);
        }
        const auto during = unnamedFilesHeld();
        gate.set_value();
        qb::finishBackgroundWork();
        QCOMPARE(readFile(path).mid(40), QByteArray(size, 'n'));
        QVERIFY(!QFile::exists(path + ".undo"));
        QCOMPARE(during->size(), before->size() + 1);
        QCOMPARE(unnamedFilesHeld()->size(), before->size());
    }

    // The kernel copies the old bytes aside wherever the entry starts, as ARCHIVE.undo keeps them
    // at the place within a page where they lay; the new ones are read once, through memory, as
    // they are hashed.
    void largeReplacementInPieces_data() {
        QTest::addColumn<bool>("atPage");
        QTest::newRow("entry at a page") << true;
        QTest::newRow("entry off a page's start") << false;
    }
    void largeReplacementInPieces() {
        QFETCH(bool, atPage);
        const int size = 5 * 1024 * 1024 + 17;
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(i ^ (i >> 11));
        const QByteArray zeros(size, 0);
        const std::vector<qb::NewEntry> entries =
            atPage ? atAPage(zeros)
                   : std::vector<qb::NewEntry>{{"pad", {}},
                                               {"big", std::vector<std::uint8_t>(size, 0)},
                                               {"after", {'a', 'f', 't'}}};
        const QString path = m_dir.file("big.CDF", toBytes(qb::buildArchive(entries)));
        const int offset = atPage ? 4096 : 80;
        const QByteArray before = readFile(path);
        FaultyHost host;
        Window window;
        window.open(path);
        window.select(1);
        QCOMPARE(qs(window->OffsetEdit->text()).toInt(), offset);
        window.clickWith(window->Button3, m_dir.file("big-replacement", data));
        QVERIFY(window.reports().empty());
        const QByteArray after = readFile(path);
        QVERIFY(after.mid(offset, size) == data);
        QCOMPARE(after.left(offset), before.left(offset));
        QCOMPARE(after.mid(offset + size), QByteArray("aft"));
        if (!FaultyHost::systemCopiesRanges(m_dir.path().toStdString()))
            QSKIP("the kernel does not copy between files here; the plain copy did the work");
        QCOMPARE(host.copiedByHost(), qint64{size});
    }

    // The window's Replace keeps no backup of its own: it drops those of earlier changes, which
    // restore would take back with it, and refuses while a change is cut off, whose torn
    // bytes only restore can tell from new ones.
    void replaceAfterCommandLineEdits() {
        writeFile(m_archive, sampleArchive());
        qb::renameEntry(m_archive.toStdString(), kAlpha.row, "a.txt", {});
        QVERIFY(QFile::exists(m_archive + ".bak"));
        {
            Window window;
            window.openAt(m_archive, kBeta.row);
            window.clickWith(window->Button3, m_dir.file("abc", "abc"));
            QCOMPARE(window.reportTexts(), QStringList());
        }
        QCOMPARE(itemsOf(m_archive)[kBeta.row].data.left(3), QByteArray("abc"));
        QVERIFY(!QFile::exists(m_archive + ".bak") && !QFile::exists(m_archive + ".bak.record"));

        qb::replaceOrGrow(m_archive.toStdString(), kGamma.row, m_dir.file("g", "g").toStdString(),
                          false, {});
        QByteArray undo = readFile(m_archive + ".undo");
        undo.replace(0, 8, "QBUNDU3\n");
        writeFile(m_archive + ".undo", undo);
        const QByteArray torn = readFile(m_archive);
        {
            Window window;
            window.openAt(m_archive, kBeta.row);
            window.clickWith(window->Button3, m_dir.file("xyz", "xyz"));
            QCOMPARE(window.reportTexts(),
                     QStringList{"A change to " + m_archive + " was cut off; run restore first."});
        }
        QCOMPARE(readFile(m_archive), torn);
        QCOMPARE(readFile(m_archive + ".undo"), undo);
    }
};

QTEST_MAIN(TestReplace)
#include "test_replace.moc"
