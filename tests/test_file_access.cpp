// Checked file access on the POSIX host, and decimal conversion. The table of codes and texts
// every host gives is the portable test_file_host.

#include "faulty_host.h"
#include "fixtures.h"

#include "archive/background.h"
#include "archive/checked_file.h"
#include "archive/failure.h"
#include "archive/posix_file_host.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>

#include <limits>

using namespace fixtures;

namespace {

std::string str(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Bytes that differ from one position to the next, so that a copy from the wrong place shows.
QByteArray patterned(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

} // namespace

class TestFileAccess : public QObject {
    Q_OBJECT

    Scratch m_dir;
    std::string path(const char* name) const { return m_dir.path(name).toStdString(); }
    static std::uint64_t inodeOf(const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

private slots:
    void initTestCase() { m_dir.file("ten", "0123456789"); }

    // The system's error numbers as the POSIX host reports them, whoever runs the tests.
    void codesOfSystemErrors_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("ENOENT") << ENOENT << 2;
        QTest::newRow("ENOTDIR") << ENOTDIR << 3;
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << 3;
        QTest::newRow("ELOOP") << ELOOP << 3;
        QTest::newRow("EMFILE") << EMFILE << 4;
        QTest::newRow("ENFILE") << ENFILE << 4;
        QTest::newRow("EACCES") << EACCES << 5;
        QTest::newRow("EPERM") << EPERM << 5;
        QTest::newRow("EROFS") << EROFS << 5;
        // A folder, pipe or device where a file was meant is refused as access denied.
        QTest::newRow("EISDIR") << EISDIR << 5;
        QTest::newRow("ETXTBSY") << ETXTBSY << 5;
        QTest::newRow("ENXIO") << ENXIO << 5;
        QTest::newRow("ENODEV") << ENODEV << 5;
        QTest::newRow("ENOSPC") << ENOSPC << 101;
        QTest::newRow("EDQUOT") << EDQUOT << 101;
        QTest::newRow("EFBIG") << EFBIG << 101;
        QTest::newRow("EIO") << EIO << 1000 + EIO;
        QTest::newRow("EINTR") << EINTR << 1000 + EINTR;
        QTest::newRow("EBADF") << EBADF << 1000 + EBADF;
    }
    void codesOfSystemErrors() {
        QFETCH(int, error);
        QFETCH(int, code);
        QCOMPARE(qb::ioCode(error), code);
    }

    // The other hosts' rows are in the portable file access test; this one is the POSIX host's.
    void emptyName() {
        qb::CheckedFile file;
        file.bind(std::string());
        QB_VERIFY_IO_FAILURE(qb::io::FileNotFound, file.open());
        QVERIFY(!file.isOpen());
        QB_VERIFY_IO_FAILURE(qb::io::FileNotFound, file.openForReading());
    }

    void bindReleasesTheHandle() {
        qb::CheckedFile file;
        file.bind(path("ten"));
        file.open();
        const int handle = file.handle();
        file.bind(path("ten"));
        QVERIFY(!file.isOpen());
        char byte;
        QB_VERIFY_IO_FAILURE(qb::io::NotOpen, file.read(&byte, 1));
        // The descriptor went back to the system.
        QCOMPARE(::fcntl(handle, F_GETFD), -1);
    }

    // Only a file that takes the place of another is waited for on disk.
    void savedFileSyncsOnlyOverAnother() {
        FaultyHost host;
        const std::string fresh = path("fresh");
        qb::SavedFile first(fresh);
        first.commit();
        QCOMPARE(host.calls(FaultyHost::Op::Sync), 0);
        qb::SavedFile second(fresh);
        second.commit();
        QCOMPARE(host.calls(FaultyHost::Op::Sync), 1);
    }

    // A copy between two files goes by the host's copy where the positions lie alike within a
    // page, and off the page where the bytes go past the target's end; over bytes the target
    // holds already, and where the host declines, through memory. Either way the bytes land as
    // asked, the target's other bytes stay, and off the page the progress comes a MiB at a time
    // whoever copies.
    void copiesBetweenFiles_data() {
        QTest::addColumn<int>("from");     // the first byte copied, in the source
        QTest::addColumn<int>("to");       // where it goes in the target
        QTest::addColumn<int>("standing"); // the target's bytes before
        QTest::addColumn<bool>("hostOffers");
        QTest::addColumn<bool>("byHost");
        QTest::newRow("alike within a page") << 4096 << 0 << 0 << true << true;
        QTest::newRow("off the page, into a new file") << 40 << 0 << 0 << true << true;
        QTest::newRow("off the page, at a file's end") << 40 << 1000 << 1000 << true << true;
        QTest::newRow("off the page, over bytes there") << 40 << 100 << (4 << 20) << true << false;
        QTest::newRow("off the page, the host declining") << 40 << 0 << 0 << false << false;
    }
    void copiesBetweenFiles() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, standing);
        QFETCH(bool, hostOffers);
        QFETCH(bool, byHost);
        constexpr std::int64_t kMiB = 1024 * 1024;
        const std::int64_t n = 3 * kMiB + 5;
        const QByteArray source = patterned(int(from + n + 77));
        const QByteArray before(standing, 's');
        const QString sourcePath = m_dir.file(QStringLiteral("copy-source"), source);
        const QString targetPath = m_dir.file(QStringLiteral("copy-target"), before);
        FaultyHost host;
        if (!hostOffers)
            host.add(FaultyHost::noCopyRange());
        std::vector<std::int64_t> heard;
        {
            qb::CheckedFile in, out;
            in.bind(str(sourcePath));
            in.openForReading();
            out.bind(str(targetPath));
            out.open();
            qb::copyFileBytes(in.handle(), from, out.handle(), to, n,
                              [&](std::int64_t copied) { heard.push_back(copied); });
            out.close();
        }
        QByteArray expected = before;
        if (expected.size() < to + n)
            expected.resize(int(to + n));
        expected.replace(to, int(n), source.mid(from, int(n)));
        QVERIFY(readFile(targetPath) == expected);
        const bool offPage = (from - to) % 4096 != 0;
        const std::vector<std::int64_t> steps =
            offPage ? std::vector<std::int64_t>{kMiB, 2 * kMiB, 3 * kMiB, n}
                    : std::vector<std::int64_t>{n};
        QCOMPARE(heard, steps);
        if (byHost && !FaultyHost::systemCopiesRanges(str(m_dir.path()), offPage))
            QSKIP("the system does not copy between files here; the plain copy did the work");
        QCOMPARE(host.copiedByHost(), byHost ? n : 0);
    }

    // A copy whose source ends early, is cut short meanwhile or fails to be read part of the
    // way fails with that, whoever copies, and writes nothing past what was asked.
    void copyFailsPartWay_data() {
        QTest::addColumn<bool>("hostOffers");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("sourceSize");
        QTest::addColumn<int>("cutTo"); // the source cut to this many bytes as the copy goes on
        QTest::addColumn<int>("failedRead");
        for (const bool offers : {true, false}) {
            const char* by = offers ? ", the host's copy" : ", the plain copy";
            QTest::addRow("source ends early%s", by)
                << offers << int(qb::io::ReadBeyondEnd) << 40 + 2 * 1024 * 1024 << 0 << 0;
            QTest::addRow("source cut meanwhile%s", by)
                << offers << int(qb::io::ReadBeyondEnd) << 40 + 4 * 1024 * 1024
                << 40 + 3 * 1024 * 1024 / 2 << 0;
            QTest::addRow("a read failing once%s", by)
                << offers << FaultyHost::kDeviceError << 40 + 4 * 1024 * 1024 << 0 << 3;
        }
    }
    void copyFailsPartWay() {
        QFETCH(bool, hostOffers);
        QFETCH(int, failure);
        QFETCH(int, sourceSize);
        QFETCH(int, cutTo);
        QFETCH(int, failedRead);
        constexpr std::int64_t n = 3 * 1024 * 1024;
        const QString sourcePath =
            m_dir.file(QStringLiteral("failing-source"), patterned(sourceSize));
        const QString targetPath = m_dir.file(QStringLiteral("failing-target"), {});
        FaultyHost host;
        if (!hostOffers)
            host.add(FaultyHost::noCopyRange());
        const auto op = hostOffers ? FaultyHost::Op::CopyRange : FaultyHost::Op::Read;
        if (cutTo)
            host.add(FaultyHost::meanwhile(op, {}, [&] {
                         QVERIFY(QFile::resize(sourcePath, cutTo));
                     }).after(1));
        if (failedRead)
            host.add(
                FaultyHost::fail(FaultyHost::Op::Read, FaultyHost::kDeviceError, "failing-source")
                    .after(failedRead - 1)
                    .once());
        qb::CheckedFile in, out;
        in.bind(str(sourcePath));
        in.openForReading();
        out.bind(str(targetPath));
        out.open();
        int code = 0;
        try {
            qb::copyFileBytes(in.handle(), 40, out.handle(), 0, n);
        } catch (const qb::IoError& error) {
            code = error.code();
        }
        QCOMPARE(code, failure);
        QVERIFY(out.size() < n);
        out.close();
        const QByteArray copied = readFile(targetPath);
        QVERIFY(copied == patterned(sourceSize).mid(40, copied.size()));
    }

    // The file a save replaces loses its name at once but is let go of in the background, so
    // that nobody waits while its blocks are freed; afterwards nothing holds it.
    void replacedFileLetGoInBackground() {
        const std::string target = path("replaced");
        writeFile(QString::fromStdString(target), QByteArray(70000, 'o'));
        const std::uint64_t old = inodeOf(target);
        qb::finishBackgroundWork();
        std::promise<void> gate;
        qb::runInBackground([opened = gate.get_future().share()] { opened.wait(); });
        qb::SavedFile saved(target);
        saved.write("new", 3);
        saved.commit();
        QCOMPARE(readFile(QString::fromStdString(target)), QByteArray("new"));
        const auto during = unnamedFilesHeld();
        gate.set_value();
        qb::finishBackgroundWork();
        if (!during)
            QSKIP("this system does not list a process's open files");
        QCOMPARE(int(std::count(during->begin(), during->end(), old)), 1);
        const auto after = unnamedFilesHeld();
        QCOMPARE(int(std::count(after->begin(), after->end(), old)), 0);
    }

    // When the new file cannot take the name, the old one stays whole and is not held either.
    void failedRenameKeepsTheOldFile() {
#ifdef FS_IOC_SETFLAGS
        const QString target = m_dir.file(QStringLiteral("immutable"), "precious");
        const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto setImmutable = [fd](bool on) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
                return false;
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        };
        const auto cleared = qScopeGuard([&] {
            setImmutable(false);
            ::close(fd);
        });
        const std::uint64_t old = inodeOf(target.toStdString());
        // Made unchangeable only as the name is given, so that the save gets that far.
        bool locked = false;
        FaultyHost host;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Publish, "immutable",
                                       [&] { locked = setImmutable(true); }));
        qb::SavedFile saved(target.toStdString());
        saved.write("new", 3);
        const int code = ioCodeOf([&] { saved.commit(); });
        if (!locked)
            QSKIP("this file system or user cannot make a file unchangeable");
        QCOMPARE(code, qb::io::AccessDenied);
        qb::finishBackgroundWork();
        QVERIFY(setImmutable(false));
        QCOMPARE(readFile(target), QByteArray("precious"));
        QCOMPARE(inodeOf(target.toStdString()), old);
        QCOMPARE(m_dir.files().filter(QStringLiteral(".quellbrand-")), QStringList());
        const auto held = unnamedFilesHeld();
        if (held)
            QCOMPARE(int(std::count(held->begin(), held->end(), old)), 0);
#else
        QSKIP("this system cannot make a file unchangeable");
#endif
    }

    void decimalConversion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("negative") << "-17" << true << -17;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << std::numeric_limits<int>::min();
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("too small") << "-2147483649" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("trailing") << "12a" << false << 0;
        QTest::newRow("space") << " 1" << false << 0;
    }
    void decimalConversion() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        try {
            QCOMPARE(qb::strToInt(text.toStdString()), value);
            QVERIFY(valid);
        } catch (const qb::ConversionError& failure) {
            QVERIFY(!valid);
            QCOMPARE(QString::fromStdString(failure.what()),
                     QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestFileAccess)
#include "test_file_access.moc"
