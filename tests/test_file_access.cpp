// Checked file access: every operation's effect, its failure codes and their texts.

#include "faulty_host.h"
#include "fixtures.h"

#include "archive/checked_file.h"
#include "archive/failure.h"
#include "archive/posix_file_host.h"

#include <QDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>

#include <functional>

using namespace fixtures;

class TestFileAccess : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    static std::string s(const QString& p) { return p.toStdString(); }

    static int codeOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const qb::IoError& failure) {
            return failure.code();
        }
        return 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        writeFile(path("ten"), "0123456789");
        writeFile(path("plainfile"), "x");
    }

    void textsOfCodes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("2") << 2 << "File not found";
        QTest::newRow("3") << 3 << "Invalid filename";
        QTest::newRow("4") << 4 << "Too many open files";
        QTest::newRow("5") << 5 << "File access denied";
        QTest::newRow("100") << 100 << "Read beyond end of file";
        QTest::newRow("101") << 101 << "Disk full";
        QTest::newRow("103") << 103 << "I/O error 103";
        QTest::newRow("106") << 106 << "Invalid numeric input";
        QTest::newRow("131") << 131 << "I/O error 131";
    }
    void textsOfCodes() {
        QFETCH(int, code);
        QFETCH(QString, text);
        const qb::IoError failure(code);
        QCOMPARE(failure.code(), code);
        QCOMPARE(QString::fromStdString(failure.what()), text);
    }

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

    void openFailures_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("code");
        QTest::newRow("missing file") << path("nothing-here") << 2;
        QTest::newRow("missing folder") << path("no-folder/x.CDF") << 3;
        QTest::newRow("parent is a file") << path("plainfile/x.CDF") << 3;
        QTest::newRow("empty name") << QString() << 2;
        QTest::newRow("a folder") << m_dir.path() << 5;
        QTest::newRow("a device") << QStringLiteral("/dev/null") << 5;
    }
    void openFailures() {
        QFETCH(QString, target);
        QFETCH(int, code);
        qb::CheckedFile file;
        file.bind(s(target));
        QCOMPARE(codeOf([&] { file.open(); }), code);
        QVERIFY(!file.isOpen());
        QCOMPARE(codeOf([&] { file.openForReading(); }), code);
    }

    void readOnlyFile() {
        if (runningAsRoot())
            QSKIP("permission bits do not stop root; the error-number table covers EACCES");
        const QString target = path("readonly");
        writeFile(target, "abc");
        QFile::setPermissions(target, QFile::ReadOwner);
        qb::CheckedFile file;
        file.bind(s(target));
        QCOMPARE(codeOf([&] { file.open(); }), 5);
        file.openForReading();
        char bytes[3];
        file.read(bytes, 3);
        QCOMPARE(QByteArray(bytes, 3), QByteArray("abc"));
    }

    void operationsOnAClosedFile() {
        qb::CheckedFile file;
        char byte = 0;
        const std::vector<std::function<void()>> operations = {
            [&] { file.read(&byte, 1); }, [&] { file.write(&byte, 1); }, [&] { file.seek(0); },
            [&] { (void)file.size(); },   [&] { file.close(); },
        };
        for (const auto& operation : operations)
            QCOMPARE(codeOf(operation), 103);
        // Bound but never opened is just as closed, and so is a file that was closed.
        file.bind(s(path("ten")));
        for (const auto& operation : operations)
            QCOMPARE(codeOf(operation), 103);
        file.open();
        file.close();
        for (const auto& operation : operations)
            QCOMPARE(codeOf(operation), 103);
    }

    void readsSeeksAndWrites() {
        const QString target = path("rw");
        writeFile(target, "0123456789");
        qb::CheckedFile file;
        file.bind(s(target));
        file.open();
        QCOMPARE(file.size(), 10);
        char bytes[4] = {};
        file.read(bytes, 3);
        QCOMPARE(QByteArray(bytes, 3), QByteArray("012"));
        QCOMPARE(file.position(), 3);
        file.seek(8);
        QCOMPARE(codeOf([&] { file.read(bytes, 3); }), 100);
        QCOMPARE(codeOf([&] { file.seek(-1); }), 131);
        // A write lands at the position and a read after it sees it, read-ahead or not.
        file.seek(2);
        file.read(bytes, 1);
        file.seek(4);
        file.write("ab", 2);
        file.seek(3);
        file.read(bytes, 4);
        QCOMPARE(QByteArray(bytes, 4), QByteArray("3ab6"));
        // Past the end is a valid position, and writing there grows the file.
        file.seek(12);
        file.write("Z", 1);
        QCOMPARE(file.size(), 13);
        file.close();
        QCOMPARE(readFile(target), QByteArray("0123ab6789\0\0Z", 13));
    }

    void readsAcrossTheReadAhead() {
        // Many small reads and one large one, against the file's real bytes.
        QByteArray content(300 * 1024, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        const QString target = path("large");
        writeFile(target, content);
        qb::CheckedFile file;
        file.bind(s(target));
        file.openForReading();
        QByteArray got;
        char piece[13];
        for (int i = 0; i < 10000; ++i) {
            file.read(piece, sizeof piece);
            got.append(piece, sizeof piece);
        }
        QByteArray rest(content.size() - got.size(), Qt::Uninitialized);
        file.read(rest.data(), static_cast<std::size_t>(rest.size()));
        QCOMPARE(got + rest, content);
        QCOMPARE(codeOf([&] { file.read(piece, 1); }), 100);
        // A read past the read-ahead that comes one byte short fails as a small one does.
        QByteArray whole(content.size() + 1, Qt::Uninitialized);
        file.seek(0);
        QCOMPARE(codeOf([&] { file.read(whole.data(), static_cast<std::size_t>(whole.size())); }),
                 100);
    }

    // A seek reads afresh what another program may have written since.
    void seekSeesChangesMadeByOthers() {
        const QString target = path("shared");
        writeFile(target, "0123456789");
        qb::CheckedFile file;
        file.bind(s(target));
        file.open();
        char bytes[4] = {};
        file.read(bytes, 2);
        {
            QFile other(target);
            QVERIFY(other.open(QIODevice::ReadWrite));
            other.seek(4);
            other.write("XY");
        }
        file.seek(4);
        file.read(bytes, 2);
        QCOMPARE(QByteArray(bytes, 2), QByteArray("XY"));
    }

    void bindReleasesTheHandle() {
        qb::CheckedFile file;
        file.bind(s(path("ten")));
        file.open();
        const int handle = file.handle();
        file.bind(s(path("ten")));
        QVERIFY(!file.isOpen());
        char byte;
        QCOMPARE(codeOf([&] { file.read(&byte, 1); }), 103);
        // The descriptor went back to the system.
        QCOMPARE(::fcntl(handle, F_GETFD), -1);
    }

    void savedFileReplacesOnlyOnCommit() {
        const QString target = path("saved");
        writeFile(target, "old");
        {
            qb::SavedFile out(s(target));
            out.write("new bytes", 9);
            QCOMPARE(readFile(target), QByteArray("old"));
        } // never committed
        QCOMPARE(readFile(target), QByteArray("old"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).filter("quellbrand"),
                 QStringList());
        qb::SavedFile out(s(target));
        out.write("new bytes", 9);
        out.commit();
        QCOMPARE(readFile(target), QByteArray("new bytes"));
    }

    // Only a file that takes the place of another is waited for on disk.
    void savedFileSyncsOnlyOverAnother() {
        FaultyHost host;
        const QString fresh = path("fresh");
        qb::SavedFile first(s(fresh));
        first.commit();
        QCOMPARE(host.calls(FaultyHost::Op::Sync), 0);
        qb::SavedFile second(s(fresh));
        second.commit();
        QCOMPARE(host.calls(FaultyHost::Op::Sync), 1);
    }

    void savedFileInAFolderThatCannotBe() {
        QCOMPARE(codeOf([&] { qb::SavedFile out(s(path("plainfile/x"))); }), 3);
        QCOMPARE(codeOf([&] { qb::SavedFile out(s(path("no-folder/x"))); }), 3);
    }

    void decimalConversion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("negative") << "-17" << true << -17;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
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
