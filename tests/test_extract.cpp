// Extracting an entry through the real window: the bytes saved, the silent cases before the
// dialog, the suggested name, and saving safely.

#include "faulty_host.h"
#include "fixtures.h"

#include <QDir>
#include <QTest>

using namespace fixtures;

namespace {
constexpr int kOffsetPastEnd = 1000;
}

class TestExtract : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString at(const QString& name) const { return m_dir.filePath(name); }

    // Three entries, then rows that do not fit: data past the end, a negative size, a
    // negative offset.
    QString archive() {
        std::vector<std::uint8_t> bytes;
        const auto entries = threeEntries();
        qb::appendHeader(bytes, 6);
        std::int32_t offset = 20 + 6 * 20;
        for (const auto& entry : entries) {
            qb::appendRecord(bytes, entry.name, offset, std::int32_t(entry.data.size()));
            offset += std::int32_t(entry.data.size());
        }
        qb::appendRecord(bytes, "pastend", kOffsetPastEnd, 10);
        qb::appendRecord(bytes, "negsize", 20, -1);
        qb::appendRecord(bytes, "negoffset", -20, 1);
        for (const auto& entry : entries)
            bytes.insert(bytes.end(), entry.data.begin(), entry.data.end());
        const QString path = at(QStringLiteral("extract.CDF"));
        writeFile(path, toBytes(bytes));
        return path;
    }

    // Opens the archive and selects a row in a fresh window.
    void openAndSelect(Window& window, int row) {
        window.open(archive());
        QVERIFY(window.reports().empty());
        window.select(row);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void savesTheEntryBytes_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("first") << 0 << QByteArray("ALPHA");
        QTest::newRow("second") << 1 << QByteArray("\1\2\3\4\5\6\7");
        QTest::newRow("last") << 2 << QByteArray("GMA");
    }
    void savesTheEntryBytes() {
        QFETCH(int, row);
        QFETCH(QByteArray, bytes);
        Window window;
        openAndSelect(window, row);
        const QString target = at(QStringLiteral("out-%1").arg(row));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), bytes);
        QCOMPARE(DialogScript::shown().last().dialog, QStringLiteral("SaveDialog1"));
        QCOMPARE(DialogScript::shown().last().fileName, window->NameEdit->text());
        // The archive stays open, its position behind the entry's data.
        QVERIFY(window->ArchiveFile.isOpen());
        QCOMPARE(window->ArchiveFile.position(),
                 window->OffsetEdit->text().toLongLong() + window->SizeEdit->text().toLongLong());
    }

    void emptyEntryGivesAnEmptyFile() {
        Window window;
        window.open(archive());
        window.open(at("extract.CDF")); // a second Open; nothing of the first is needed
        const QString path = at(QStringLiteral("zero.CDF"));
        writeFile(path, toBytes(qb::buildArchive({{"nothing", {}}})));
        window.open(path);
        window.select(0);
        const QString target = at(QStringLiteral("zero.out"));
        window.clickWith(window->Button2, target);
        QVERIFY(QFile::exists(target));
        QCOMPARE(readFile(target), QByteArray());
    }

    void cancelWritesNothing() {
        Window window;
        openAndSelect(window, 1);
        const int before = QDir(m_dir.path()).count();
        window.clickWith(window->Button2, QString());
        QVERIFY(!DialogScript::pending());
        QCOMPARE(QDir(m_dir.path()).count(), before);
        QVERIFY(window.reports().empty());
        // The archive was checked before the question, and is left behind the entry's data.
        QCOMPARE(window->ArchiveFile.position(), 145 + 7); // beta.bin: 7 bytes at 145
    }

    void existingFileIsReplaced() {
        const QString target = at(QStringLiteral("existing"));
        writeFile(target, QByteArray(5000, 'o'));
        Window window;
        openAndSelect(window, 0);
        window.clickWith(window->Button2, target);
        QCOMPARE(readFile(target), QByteArray("ALPHA"));
        QVERIFY(window.reports().empty());
    }

    // Failures before the dialog are silent: no dialog, no file, no report.
    void silentCases_data() {
        QTest::addColumn<int>("setUp");
        QTest::newRow("no archive opened") << 0;
        QTest::newRow("empty fields after an Open") << 1;
        QTest::newRow("data past the end") << 2;
        QTest::newRow("negative size") << 3;
        QTest::newRow("negative offset") << 4;
        QTest::newRow("archive closed by Replace") << 5;
    }
    void silentCases() {
        QFETCH(int, setUp);
        Window window;
        if (setUp == 1)
            window.open(archive());
        if (setUp >= 2 && setUp <= 4)
            openAndSelect(window, setUp + 1);
        if (setUp == 5) {
            openAndSelect(window, 0);
            const QString replacement = at(QStringLiteral("five"));
            writeFile(replacement, "abcde");
            window.clickWith(window->Button3, replacement);
            QVERIFY(window.reports().empty());
            QVERIFY(!window->ArchiveFile.isOpen());
        }
        const qsizetype shownBefore = DialogScript::shown().size();
        const QString target = at(QStringLiteral("never"));
        DialogScript::answer(target);
        window->Button2->click();
        QVERIFY(DialogScript::pending());
        QCOMPARE(DialogScript::shown().size(), shownBefore);
        QVERIFY(!QFile::exists(target));
        QVERIFY(window.reports().empty());
    }

    void suggestedName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("climbing out") << QByteArray("../../x") << ".._.._x";
        QTest::newRow("a folder") << QByteArray("a/b") << "a_b";
        QTest::newRow("a drive") << QByteArray("C:boot") << "C_boot";
        QTest::newRow("forbidden") << QByteArray("con?.txt") << "con_.txt";
        QTest::newRow("dots") << QByteArray("..") << "_";
        QTest::newRow("twelve plain") << QByteArray("twelve.chars") << "twelve.chars";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void suggestedName() {
        QFETCH(QByteArray, name);
        QFETCH(QString, suggested);
        const QString path = at(QStringLiteral("named.CDF"));
        writeFile(path, toBytes(qb::buildArchive({{name.toStdString(), {'x'}}})));
        Window window;
        window.open(path);
        window.select(0);
        window.clickWith(window->Button2, QString());
        QCOMPARE(DialogScript::shown().last().fileName, suggested);
    }

    void folderThatCannotBeWritten() {
        const QString file = at(QStringLiteral("a-file"));
        writeFile(file, "x");
        Window window;
        openAndSelect(window, 0);
        window.clickWith(window->Button2, file + QStringLiteral("/out"));
        QCOMPARE(window.reportTexts(), QStringList{"Invalid filename."});
        QVERIFY(!QFile::exists(file + QStringLiteral("/out")));
        QCOMPARE(readFile(file), QByteArray("x"));
    }

    // A failure after the user confirmed is reported, and leaves an existing file as it was
    // and no partial file beside it.
    void failingSaves_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("report");
        using Op = FaultyHost::Op;
        QTest::newRow("disk full") << int(Op::Write) << 101 << "Disk full.";
        QTest::newRow("write error") << int(Op::Write) << 1005 << "I/O error 1005.";
        QTest::newRow("sync fails") << int(Op::Sync) << 1005 << "I/O error 1005.";
        QTest::newRow("naming fails") << int(Op::Publish) << 5 << "File access denied.";
        QTest::newRow("archive read fails") << int(Op::Read) << 1005 << "I/O error 1005.";
    }
    void failingSaves() {
        QFETCH(int, op);
        QFETCH(int, code);
        QFETCH(QString, report);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("kept"));
        writeFile(target, "precious");
        Window window;
        openAndSelect(window, 1);
        FaultyHost host;
        host.add(FaultyHost::fail(FaultyHost::Op(op), code));
        window.clickWith(window->Button2, target);
        QCOMPARE(window.reportTexts(), QStringList{report});
        QCOMPARE(readFile(target), QByteArray("precious"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept"});
    }

    void shortWritesStillSaveEverything() {
        Window window;
        openAndSelect(window, 1);
        FaultyHost host;
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 2));
        const QString target = at(QStringLiteral("short-writes"));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), QByteArray("\1\2\3\4\5\6\7"));
        QVERIFY(host.calls(FaultyHost::Op::Write) >= 4);
    }

    void overTheOpenArchiveIsRefused() {
        Window window;
        openAndSelect(window, 0);
        const QString path = at(QStringLiteral("extract.CDF"));
        const QByteArray before = readFile(path);
        window.clickWith(window->Button2, path);
        QCOMPARE(window.reportTexts(), QStringList{"Cannot save an entry over the open archive."});
        QCOMPARE(readFile(path), before);
        // Through another name for the same file, too.
        const QString link = at(QStringLiteral("link.CDF"));
        QVERIFY(QFile::link(path, link));
        window.clickWith(window->Button2, link);
        QCOMPARE(window.reports().size(), std::size_t{2});
        QCOMPARE(readFile(path), before);
    }

    void largeEntry() {
        QByteArray data(48 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 131) ^ (i >> 13));
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 2);
        qb::appendRecord(bytes, "small", 60, 1);
        qb::appendRecord(bytes, "large", 61, std::int32_t(data.size()));
        const QString path = at(QStringLiteral("large.CDF"));
        writeFile(path, toBytes(bytes) + QByteArray("s") + data + QByteArray("tail"));
        Window window;
        window.open(path);
        window.select(1);
        const QString target = at(QStringLiteral("large.out"));
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QVERIFY(readFile(target) == data);
    }
};

QTEST_MAIN(TestExtract)
#include "test_extract.moc"
