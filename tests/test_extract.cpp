// Extracting an entry through the real window: the bytes saved and saving safely. The silent
// cases before the dialog, the suggested names and the failing saves are window cases both
// backends run (window_cases.cpp).

#include "faulty_host.h"
#include "window_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace fixtures;

namespace {
constexpr int kOffsetPastEnd = 1000;
// The sample's entries, then rows that do not fit: data past the end, a negative size, a
// negative offset; the sample's bytes follow the six records.
constexpr int kRows = 6;
constexpr int kDataStart = qb::kHeaderSize + kRows * qb::kRecordSize;

// Makes what stands at the chosen path in a fresh folder; returns the path chosen.
using SetUp = std::function<QString(const QString& folder)>;

QString precious(const QString& path) {
    writeFile(path, "precious");
    return path;
}
} // namespace
Q_DECLARE_METATYPE(SetUp)

class TestExtract : public QObject {
    Q_OBJECT

    Scratch m_dir;

    QString archive() {
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, kRows);
        for (const SampleEntry& entry : kSample)
            qb::appendRecord(bytes, entry.name, kDataStart + entry.offset - kAlpha.offset,
                             entry.size);
        qb::appendRecord(bytes, "pastend", kOffsetPastEnd, 10);
        qb::appendRecord(bytes, "negsize", 20, -1);
        qb::appendRecord(bytes, "negoffset", -20, 1);
        QByteArray data;
        for (const SampleEntry& entry : kSample)
            data += entry.bytes();
        return m_dir.file(QStringLiteral("extract.CDF"), toBytes(bytes) + data);
    }

    // Opens the archive and selects a row in a fresh window.
    void openAndSelect(Window& window, int row) {
        window.open(archive());
        QVERIFY(window.reports().empty());
        window.select(row);
    }

private slots:

    void savesTheEntryBytes_data() {
        QTest::addColumn<SampleEntry>("entry");
        QTest::newRow("first") << kAlpha;
        QTest::newRow("second") << kBeta;
        QTest::newRow("last") << kGamma;
    }
    void savesTheEntryBytes() {
        QFETCH(SampleEntry, entry);
        Window window;
        openAndSelect(window, entry.row);
        const QString target = m_dir.path(QStringLiteral("out-%1").arg(entry.row));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), entry.bytes());
        QCOMPARE(DialogScript::shown().back().dialog, QStringLiteral("SaveDialog1"));
        QCOMPARE(DialogScript::shown().back().fileName, window->NameEdit->text());
        // The archive stays open, its position behind the entry's data.
        QVERIFY(window->ArchiveFile.isOpen());
        QCOMPARE(window->ArchiveFile.position(), qs(window->OffsetEdit->text()).toLongLong() +
                                                     qs(window->SizeEdit->text()).toLongLong());
    }

    // An entry of size 0 needs no bytes of the archive, wherever its offset from 0 up points.
    void emptyEntryGivesAnEmptyFile_data() {
        QTest::addColumn<std::int32_t>("offset");
        QTest::newRow("behind the table") << std::int32_t{40};
        QTest::newRow("past the end") << std::int32_t{5000};
        QTest::newRow("the largest offset") << std::int32_t{2147483647};
    }
    void emptyEntryGivesAnEmptyFile() {
        QFETCH(std::int32_t, offset);
        Window window;
        window.open(archive());
        window.open(m_dir.path("extract.CDF")); // a second Open; nothing of the first is needed
        const QString path = m_dir.path(QStringLiteral("zero.CDF"));
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 1);
        qb::appendRecord(bytes, "nothing", offset, 0);
        writeFile(path, toBytes(bytes));
        window.open(path);
        window.select(0);
        const QString target = m_dir.path(QStringLiteral("zero.out"));
        QFile::remove(target);
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QVERIFY(QFile::exists(target));
        QCOMPARE(readFile(target), QByteArray());
        QCOMPARE(window->ArchiveFile.position(), qint64{offset});
    }

    void cancelWritesNothing() {
        Window window;
        openAndSelect(window, kBeta.row);
        const uint before = QDir(m_dir.path()).count();
        window.clickWith(window->Button2, QString());
        QVERIFY(!DialogScript::pending());
        QCOMPARE(QDir(m_dir.path()).count(), before);
        QVERIFY(window.reports().empty());
        // The archive was checked before the question, and is left behind the entry's data.
        QCOMPARE(window->ArchiveFile.position(), kDataStart + kAlpha.size + kBeta.size);
    }

    void existingFileIsReplaced() {
        const QString target = m_dir.file(QStringLiteral("existing"), QByteArray(5000, 'o'));
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, target);
        QCOMPARE(readFile(target), kAlpha.bytes());
        QVERIFY(window.reports().empty());
    }

    // What stands at the chosen path decides how it is saved: a new file or one that a new
    // file can stand in for is saved whole and then takes the name; a file that a new one would
    // lose something of is written in place; a link is followed; anything else, or a file that
    // may not be written, is refused and left as it was.
    void whatStandsThere_data() {
        QTest::addColumn<SetUp>("setUp");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("written"); // names that then hold the entry's bytes
        QTest::addColumn<bool>("inPlace");        // the first of them is still the same file
        QTest::addColumn<QString>("link");        // a name that must still be a symbolic link
        const QString denied = QStringLiteral("File access denied.");
        QTest::newRow("nothing there") << SetUp([](const QString& f) { return f + "/new"; })
                                       << QString() << QStringList{"new"} << false << QString();
        QTest::newRow("a file of one link")
            << SetUp([](const QString& f) { return precious(f + "/kept"); }) << QString()
            << QStringList{"kept"} << false << QString();
        QTest::newRow("a file that may not be written")
            << SetUp([](const QString& f) { return precious(f + "/readonly"); }) << denied
            << QStringList{} << false << QString();
        QTest::newRow("a symbolic link to a file") << SetUp([](const QString& f) {
            precious(f + "/pointed");
            QFile::link(QStringLiteral("pointed"), f + "/link");
            return f + "/link";
        }) << QString() << QStringList{"pointed", "link"}
                                                   << false << QStringLiteral("link");
        QTest::newRow("a symbolic link to nothing yet") << SetUp([](const QString& f) {
            QFile::link(QStringLiteral("later"), f + "/link");
            return f + "/link";
        }) << QString() << QStringList{"later", "link"} << false
                                                        << QStringLiteral("link");
        QTest::newRow("a file with two hard links") << SetUp([](const QString& f) {
            precious(f + "/one");
            ::link(QFile::encodeName(f + "/one").constData(),
                   QFile::encodeName(f + "/two").constData());
            return f + "/one";
        }) << QString() << QStringList{"one", "two"} << true
                                                    << QString();
        QTest::newRow("a file no new one can stand in for")
            << SetUp([](const QString& f) { return precious(f + "/inplace"); }) << QString()
            << QStringList{"inplace"} << true << QString();
        QTest::newRow("a folder") << SetUp([](const QString& f) {
            QDir(f).mkdir(QStringLiteral("folder"));
            return f + "/folder";
        }) << denied << QStringList{}
                                  << false << QString();
        QTest::newRow("a named pipe") << SetUp([](const QString& f) {
            ::mkfifo(QFile::encodeName(f + "/pipe").constData(), 0600);
            return f + "/pipe";
        }) << denied << QStringList{} << false
                                      << QString();
        QTest::newRow("a device") << SetUp([](const QString& f) {
            // A device of the test's own, so that a broken refusal cannot replace the
            // system's /dev/null; where no device can be made, the system's folder is
            // not writable either.
            const QByteArray node = QFile::encodeName(f + "/device");
            if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
                return f + "/device";
            return QStringLiteral("/dev/null");
        }) << denied << QStringList{}
                                  << false << QString();
    }
    void whatStandsThere() {
        QFETCH(SetUp, setUp);
        QFETCH(QString, report);
        QFETCH(QStringList, written);
        QFETCH(bool, inPlace);
        QFETCH(QString, link);
        Scratch folder;
        const QString chosen = setUp(folder.path());
        const QStringList before =
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const auto inode = [&](const QString& name) {
            struct stat st {};
            ::stat(QFile::encodeName(folder.path(name)).constData(), &st);
            return st.st_ino;
        };
        const ino_t firstBefore = written.isEmpty() ? 0 : inode(written.first());
        FaultyHost host; // the two cases root cannot make real
        host.add(FaultyHost::readOnly("readonly"));
        host.add(FaultyHost::seenAs("inplace", [](qb::SaveTarget& t) { t.keepInPlace = true; }));
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, chosen);
        QCOMPARE(window.reportTexts(), report.isEmpty() ? QStringList{} : QStringList{report});
        for (const QString& name : written)
            QCOMPARE(readFile(folder.path(name)), kAlpha.bytes());
        if (inPlace)
            QCOMPARE(inode(written.first()), firstBefore);
        if (!link.isEmpty())
            QVERIFY(QFileInfo(folder.path(link)).isSymLink());
        if (written.isEmpty() && chosen.startsWith(folder.path()) && QFileInfo(chosen).isFile())
            QCOMPARE(readFile(chosen), QByteArray("precious"));
        // Nothing else appears beside it.
        QStringList after =
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : written)
            after.removeAll(name);
        for (const QString& name : written)
            if (before.contains(name))
                after << name;
        after.sort();
        QCOMPARE(after, before);
    }

    // A file that belongs to someone else is written in place, so it keeps its owner.
    void anotherOwnersFileKeepsItsOwner() {
        if (!runningAsRoot())
            QSKIP("only root can give a file to another user here");
        Scratch folder;
        const QString target = precious(folder.path(QStringLiteral("theirs")));
        const QByteArray name = QFile::encodeName(target);
        QVERIFY(::chown(name.constData(), 12345, 12345) == 0);
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), kAlpha.bytes());
        struct stat st {};
        QVERIFY(::stat(name.constData(), &st) == 0);
        QCOMPARE(st.st_uid, uid_t{12345});
        QCOMPARE(st.st_gid, gid_t{12345});
    }

    // The two permission cases above made real, where permission bits stop the user.
    void realPermissions_data() {
        QTest::addColumn<QFile::Permissions>("file");
        QTest::addColumn<QFile::Permissions>("folder");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QByteArray>("bytes");
        const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QTest::newRow("a read-only file") << QFile::Permissions(QFile::ReadOwner) << all
                                          << "File access denied." << QByteArray("precious");
        QTest::newRow("a writable file in a locked folder")
            << QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner)
            << QFile::Permissions(QFile::ReadOwner | QFile::ExeOwner) << QString()
            << kAlpha.bytes();
    }
    void realPermissions() {
        QFETCH(QFile::Permissions, file);
        QFETCH(QFile::Permissions, folder);
        QFETCH(QString, report);
        QFETCH(QByteArray, bytes);
        if (runningAsRoot())
            QSKIP("permission bits do not stop root; rows of whatStandsThere cover both choices");
        Scratch dir;
        const QString target = precious(dir.path(QStringLiteral("inside")));
        QFile::setPermissions(target, file);
        QFile::setPermissions(dir.path(), folder);
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, target);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(window.reportTexts(), report.isEmpty() ? QStringList{} : QStringList{report});
        QCOMPARE(readFile(target), bytes);
    }

    // The saved file has the permissions of the file it replaces, or a new file's.
    void permissions_data() {
        QTest::addColumn<int>("existing"); // -1: no file there
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("replacing 0640") << 0640 << 022 << 0640;
        QTest::newRow("replacing 0604") << 0604 << 077 << 0604;
        QTest::newRow("new, umask 022") << -1 << 022 << 0644;
        QTest::newRow("new, umask 077") << -1 << 077 << 0600;
    }
    void permissions() {
        QFETCH(int, existing);
        QFETCH(int, mask);
        QFETCH(int, mode);
        Scratch folder;
        const QString target = folder.path(QStringLiteral("moded"));
        const QByteArray name = QFile::encodeName(target);
        if (existing >= 0) {
            precious(target);
            QVERIFY(::chmod(name.constData(), mode_t(existing)) == 0);
        }
        const mode_t before = ::umask(mode_t(mask));
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, target);
        ::umask(before);
        QVERIFY(window.reports().empty());
        struct stat st {};
        QVERIFY(::stat(name.constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

    // While the bytes are written, the file has no name yet: a crash would leave nothing.
    void nothingNamedUntilComplete() {
        Scratch folder;
#ifdef O_TMPFILE
        const int probe = ::open(QFile::encodeName(folder.path()).constData(),
                                 O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (probe < 0)
            QSKIP("this file system has no unnamed files; the save uses a hidden name here");
        ::close(probe);
#else
        QSKIP("this system has no unnamed files; the save uses a hidden name here");
#endif
        FaultyHost host;
        QStringList during{QStringLiteral("not looked")};
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, "unnamed",
                                       [&] { during = folder.files(); }));
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, folder.path(QStringLiteral("fresh")));
        QVERIFY(window.reports().empty());
        QCOMPARE(during, QStringList{});
        QCOMPARE(folder.files(), QStringList{"fresh"});
    }

    void folderThatCannotBeWritten() {
        const QString file = m_dir.file(QStringLiteral("a-file"), "x");
        Window window;
        openAndSelect(window, kAlpha.row);
        window.clickWith(window->Button2, file + QStringLiteral("/out"));
        QCOMPARE(window.reportTexts(), QStringList{"Invalid filename."});
        QVERIFY(!QFile::exists(file + QStringLiteral("/out")));
        QCOMPARE(readFile(file), QByteArray("x"));
    }

    void shortWritesStillSaveEverything() {
        Window window;
        openAndSelect(window, kBeta.row);
        FaultyHost host;
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 2));
        const QString target = m_dir.path(QStringLiteral("short-writes"));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), kBeta.bytes());
        QVERIFY(host.calls(FaultyHost::Op::Write) >= 4);
    }

    void overTheOpenArchiveIsRefused() {
        Window window;
        openAndSelect(window, kAlpha.row);
        const QString path = m_dir.path(QStringLiteral("extract.CDF"));
        const QByteArray before = readFile(path);
        window.clickWith(window->Button2, path);
        QCOMPARE(window.reportTexts(), QStringList{"Cannot save an entry over the open archive."});
        QCOMPARE(readFile(path), before);
        // Through another name for the same file, too.
        const QString link = m_dir.path(QStringLiteral("link.CDF"));
        QVERIFY(QFile::link(path, link));
        window.clickWith(window->Button2, link);
        QCOMPARE(window.reports().size(), std::size_t{2});
        QCOMPARE(readFile(path), before);
    }

    // An archive whose second entry, of size bytes, starts at offset, behind a small one.
    QString largeEntryArchive(const QByteArray& data, int offset) {
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 2);
        qb::appendRecord(bytes, "small", 60, offset - 60);
        qb::appendRecord(bytes, "large", offset, std::int32_t(data.size()));
        return m_dir.file(QStringLiteral("large.CDF"), toBytes(bytes) +
                                                           QByteArray(offset - 60, 's') + data +
                                                           QByteArray("tail"));
    }

    // The kernel copies the entry into the new file, wherever it lies; the plain copy gives the
    // same bytes where the kernel declines.
    void largeEntry_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("hostOffers");
        QTest::addColumn<bool>("byHostCopy");
        QTest::newRow("host copy") << 4096 << true << true;
        QTest::newRow("data off a page's start") << 61 << true << true;
        QTest::newRow("plain copy") << 4096 << false << false;
    }
    void largeEntry() {
        QFETCH(int, offset);
        QFETCH(bool, hostOffers);
        QFETCH(bool, byHostCopy);
        QByteArray data(48 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 131) ^ (i >> 13));
        const QString path = largeEntryArchive(data, offset);
        FaultyHost host;
        if (!hostOffers)
            host.add(FaultyHost::noCopyRange());
        Window window;
        window.open(path);
        window.select(1);
        const QString target = m_dir.path(QStringLiteral("large.out"));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QVERIFY(readFile(target) == data);
        if (byHostCopy &&
            !FaultyHost::systemCopiesRanges(m_dir.path().toStdString(), offset % 4096 != 0))
            QSKIP("the kernel does not copy between files here; the plain copy did the work");
        QCOMPARE(host.copiedByHost(), byHostCopy ? data.size() : 0);
    }

    // The kernel's copy failing is reported like any write, and the file saved over stays.
    void hostCopyFailure() {
        const QString path = largeEntryArchive(QByteArray(8192, 'L'), 4096);
        Scratch folder;
        const QString target = folder.file(QStringLiteral("kept"), "precious");
        Window window;
        window.open(path);
        window.select(1);
        FaultyHost host;
        host.add(FaultyHost::fail(FaultyHost::Op::CopyRange, FaultyHost::kDeviceError));
        window.clickWith(window->Button2, target);
        QCOMPARE(window.reportTexts(), QStringList{"I/O error 1005."});
        QCOMPARE(readFile(target), QByteArray("precious"));
        QCOMPARE(folder.files(), QStringList{"kept"});
        QCOMPARE(host.calls(FaultyHost::Op::CopyRange), 1);
    }
};

QTEST_MAIN(TestExtract)
#include "test_extract.moc"
