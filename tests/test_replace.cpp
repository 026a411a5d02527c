// Replacing an entry's bytes through the real window: what changes in the archive and what
// never does, the refusals, and the state the command leaves behind.

#include "faulty_host.h"
#include "fixtures.h"

#include <QTest>

using namespace fixtures;

class TestReplace : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_archive;
    QByteArray m_original;

    QString file(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QLatin1String(name));
        writeFile(path, bytes);
        return path;
    }

    // Opens the three-entry archive afresh and selects "beta.bin": 7 bytes at offset 85.
    void openBeta(Window& window) {
        writeFile(m_archive, m_original);
        window.open(m_archive);
        QVERIFY(window.reports().empty());
        window.select(1);
        QCOMPARE(window->OffsetEdit->text(), QStringLiteral("85"));
    }

    static QByteArray withBytesAt(QByteArray bytes, int offset, const QByteArray& part) {
        return bytes.replace(offset, part.size(), part);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_original = toBytes(qb::buildArchive(threeEntries()));
        m_archive = m_dir.filePath(QStringLiteral("replace.CDF"));
    }

    // A replacement that fits changes its own bytes only; the table stays as it was.
    void fittingReplacements_data() {
        QTest::addColumn<QByteArray>("replacement");
        QTest::newRow("same size") << QByteArray("1234567");
        QTest::newRow("shorter") << QByteArray("xyz");
        QTest::newRow("empty") << QByteArray();
    }
    void fittingReplacements() {
        QFETCH(QByteArray, replacement);
        Window window;
        openBeta(window);
        window.clickWith(window->Button3, file("replacement", replacement));
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(m_archive), withBytesAt(m_original, 85, replacement));
        QVERIFY(!window->ArchiveFile.isOpen());
        QVERIFY(!window->ReplacementFile.isOpen());
        // The list, the fields and the caption don't change.
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
        QCOMPARE(window->NameEdit->text(), QStringLiteral("beta.bin"));
        QCOMPARE(window->ListView1->count(), 3);
        // A new Open lists the same table, and Extract returns what was written.
        window.open(m_archive);
        QCOMPARE(window.row(1), (QStringList{"beta.bin", "7", "85"}));
        window.select(1);
        const QString extracted = m_dir.filePath(QStringLiteral("extracted"));
        window.clickWith(window->Button2, extracted);
        QCOMPARE(readFile(extracted), withBytesAt(QByteArray("\1\2\3\4\5\6\7"), 0, replacement));
    }

    void largerIsRefused() {
        Window window;
        openBeta(window);
        window.clickWith(window->Button3, file("eight", "12345678"));
        QCOMPARE(window.reportTexts(),
                 QStringList{"Replacement of 8 bytes does not fit the entry of 7 bytes."});
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(window->ArchiveFile.isOpen());
        QVERIFY(!window->ReplacementFile.isOpen());
        // The archive is still open: a fitting file goes in without a new Open.
        window.clickWith(window->Button3, file("seven", "7777777"));
        QCOMPARE(window.reports().size(), std::size_t{1});
        QCOMPARE(readFile(m_archive), withBytesAt(m_original, 85, "7777777"));
    }

    void readOnlyReplacementWorks() {
        const QString replacement = file("readonly", "ro");
        QFile::setPermissions(replacement, QFile::ReadOwner);
        FaultyHost host; // read-only for root as well
        host.add(FaultyHost::readOnly("readonly"));
        Window window;
        openBeta(window);
        window.clickWith(window->Button3, replacement);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(m_archive), withBytesAt(m_original, 85, "ro"));
        QFile::setPermissions(replacement, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Each failure reaches the report in the order of the command's steps, leaves the archive
    // as it was, and leaves no replacement file open.
    void failures_data() {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("report");
        const QString missing = m_dir.filePath(QStringLiteral("missing"));
        const QString present = file("present", "abc");
        QTest::newRow("missing file") << true << missing << "File not found.";
        QTest::newRow("a folder") << true << m_dir.path() << "File access denied.";
        QTest::newRow("no archive: the file is read first")
            << false << missing << "File not found.";
        QTest::newRow("no archive, empty offset")
            << false << present << "'' is not a valid integer value.";
    }
    void failures() {
        QFETCH(bool, opened);
        QFETCH(QString, replacement);
        QFETCH(QString, report);
        Window window;
        if (opened)
            openBeta(window);
        window.clickWith(window->Button3, replacement);
        QCOMPARE(window.reportTexts(), QStringList{report});
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(!window->ReplacementFile.isOpen());
        QCOMPARE(window->ArchiveFile.isOpen(), opened);
    }

    void emptyOffsetAfterAnOpen() {
        Window window;
        writeFile(m_archive, m_original);
        window.open(m_archive);
        window.clickWith(window->Button3, file("abc", "abc"));
        QCOMPARE(window.reportTexts(), QStringList{"'' is not a valid integer value."});
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(window->ArchiveFile.isOpen());
    }

    void afterAReplace() {
        Window window;
        openBeta(window);
        const QString first = file("first", "one");
        window.clickWith(window->Button3, first);
        QVERIFY(window.reports().empty());
        // Extract does nothing: no dialog, no report.
        DialogScript::answer(m_dir.filePath(QStringLiteral("not-written")));
        window->Button2->click();
        QVERIFY(DialogScript::pending());
        DialogScript::reset();
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("not-written"))));
        // Replace again reads its file, then finds the archive closed.
        window.clickWith(window->Button3, file("second", "two"));
        QCOMPARE(window.reportTexts(), QStringList{"I/O error 103."});
        QCOMPARE(DialogScript::shown().last().dialog, QStringLiteral("OpenDialog2"));
        QCOMPARE(DialogScript::shown().last().fileName, first);
        QCOMPARE(readFile(m_archive), withBytesAt(m_original, 85, "one"));
    }

    // Failures while writing: reported; the bytes outside the entry never change.
    void failingWrites_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("report");
        QTest::newRow("disk full") << int(FaultyHost::Op::Write) << 101 << "Disk full.";
        QTest::newRow("read error") << int(FaultyHost::Op::Read) << 1005 << "I/O error 1005.";
        QTest::newRow("close fails") << int(FaultyHost::Op::Close) << 1005 << "I/O error 1005.";
    }
    void failingWrites() {
        QFETCH(int, op);
        QFETCH(int, code);
        QFETCH(QString, report);
        Window window;
        openBeta(window);
        FaultyHost host;
        host.add(FaultyHost::fail(FaultyHost::Op(op), code));
        window.clickWith(window->Button3, file("fits", "fits"));
        QCOMPARE(window.reportTexts(), QStringList{report});
        const QByteArray after = readFile(m_archive);
        QCOMPARE(after.size(), m_original.size());
        QCOMPARE(after.left(85), m_original.left(85));
        QCOMPARE(after.mid(92), m_original.mid(92));
        QVERIFY(!window->ReplacementFile.isOpen());
    }

    void largeReplacementInPieces() {
        const int size = 5 * 1024 * 1024 + 17;
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(i ^ (i >> 11));
        std::vector<qb::NewEntry> entries = {{"big", std::vector<std::uint8_t>(size, 0)},
                                             {"after", {'a', 'f', 't'}}};
        const QString path = file("big.CDF", toBytes(qb::buildArchive(entries)));
        const QByteArray before = readFile(path);
        Window window;
        window.open(path);
        window.select(0);
        window.clickWith(window->Button3, file("big-replacement", data));
        QVERIFY(window.reports().empty());
        const QByteArray after = readFile(path);
        QVERIFY(after.mid(60, size) == data);
        QCOMPARE(after.left(60), before.left(60));
        QCOMPARE(after.mid(60 + size), QByteArray("aft"));
    }
};

QTEST_MAIN(TestReplace)
#include "test_replace.moc"
