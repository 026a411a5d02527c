// Archives and files that fight back: things that are not files, reads and writes that fail
// half-way, and files that change or vanish while the program holds them.

#include "archive/cdf_build.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "faulty_host.h"
#include "window_fixtures.h"

#include <QDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

class TestHostile : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString m_archive;
    const QByteArray m_original = sampleArchive();

    // Cuts the archive inside beta.bin's bytes.
    void cutInsideBeta() const { QFile::resize(m_archive, kBeta.offset + 3); }

private slots:
    void initTestCase() {
        m_archive = m_dir.path("hostile.CDF");
        QVERIFY(::mkfifo(QFile::encodeName(m_dir.path("pipe")).constData(), 0600) == 0);
    }

    // None of these may block the window or be read as a file.
    void notFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder") << m_dir.path();
        QTest::newRow("named pipe") << m_dir.path("pipe");
        QTest::newRow("device") << QStringLiteral("/dev/zero");
    }
    void notFiles() {
        QFETCH(QString, path);
        Window window;
        window.open(path);
        QCOMPARE(window.reportTexts(), QStringList{"File access denied."});
        window.openSample(m_archive, kBeta);
        window.clickWith(window->Button3, path);
        QCOMPARE(window.reportTexts().last(), QStringLiteral("File access denied."));
        QCOMPARE(readFile(m_archive), m_original);
        QVERIFY(window->ArchiveFile.isOpen());
    }

    // A read error part-way through a long table: the rows read before it stay listed, and the
    // progress bar agrees with them.
    void readFailsInsideTheTable() {
        const QString path = m_dir.file("long.CDF", numberedEntries(5000, "n"));
        FaultyHost host;
        // The first read-ahead goes through.
        host.add(FaultyHost::fail(FaultyHost::Op::Read, FaultyHost::kDeviceError).after(1));
        Window window;
        window.open(path);
        QCOMPARE(window.reportTexts(), QStringList{"I/O error 1005."});
        const int listed = window->ListView1->count();
        QVERIFY(listed > 0 && listed < 5000);
        QCOMPARE(window->ListView1->shownCount(), listed);
        QCOMPARE(window->ProgressBar1->position(), listed);
        QCOMPARE(window.row(listed - 1).first(), QStringLiteral("n%1").arg(listed - 1));
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [5000 files]"));
    }

    void shortReadsStillListEverything() {
        writeFile(m_archive, m_original);
        FaultyHost host;
        host.add(FaultyHost::cut(FaultyHost::Op::Read, 3));
        Window window;
        window.open(m_archive);
        QVERIFY(window.reports().empty());
        QCOMPARE(window.row(kGamma.row), kGamma.listed());
    }

    void archiveCutAfterOpen() {
        Window window;
        window.openSample(m_archive, kBeta);
        cutInsideBeta();
        // Before the dialog: silent, as a read past the end would be.
        DialogScript::answer(m_dir.path("never").toStdString());
        window->Button2->click();
        QVERIFY(DialogScript::pending());
        DialogScript::reset();
        QVERIFY(!QFile::exists(m_dir.path("never")));
        QVERIFY(window.reports().empty());
    }

    void archiveCutWhileTheDialogIsOpen() {
        Window window;
        window.openSample(m_archive, kBeta);
        const QString target = m_dir.path("cut-meanwhile");
        DialogScript::answer(target.toStdString(), [this] { cutInsideBeta(); });
        window->Button2->click();
        QCOMPARE(window.reportTexts(), QStringList{"Read beyond end of file."});
        QVERIFY(!QFile::exists(target));
        QCOMPARE(m_dir.files().filter("quellbrand"), QStringList());
    }

    void archiveRemovedAfterOpen() {
        Window window;
        window.openSample(m_archive, kBeta);
        QVERIFY(QFile::remove(m_archive));
        // The open file still holds its bytes.
        const QString target = m_dir.path("from-removed");
        window.clickWith(window->Button2, target);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(target), kBeta.bytes());
        // Nothing is written into a file that no name leads to any more.
        const QString replacement = m_dir.file("into-removed", "abc");
        window.clickWith(window->Button3, replacement);
        QCOMPARE(window.reportTexts(), QStringList{"The archive changed since it was opened."});
        QVERIFY(!window->ArchiveFile.isOpen());
        QVERIFY(!QFile::exists(m_archive));
    }

    // The replacement changes between the moment its size is taken and its read: only the
    // bytes that were read are written, and never more than the entry holds.
    void replacementChangesMeanwhile_data() {
        QTest::addColumn<QByteArray>("atSize");
        QTest::addColumn<QByteArray>("meanwhile");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("shrinks") << QByteArray("123456") << QByteArray("12")
                                 << "Read beyond end of file." << QByteArray();
        QTest::newRow("grows") << QByteArray("1234") << QByteArray("1234567890abcdef") << ""
                               << QByteArray("1234");
    }
    void replacementChangesMeanwhile() {
        QFETCH(QByteArray, atSize);
        QFETCH(QByteArray, meanwhile);
        QFETCH(QString, report);
        QFETCH(QByteArray, written);
        const QString replacement = m_dir.file("changing", atSize);
        Window window;
        window.openSample(m_archive, kBeta);
        FaultyHost host;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Read, "changing",
                                       [&] { writeFile(replacement, meanwhile); }));
        window.clickWith(window->Button3, replacement);
        QCOMPARE(window.reportTexts(), report.isEmpty() ? QStringList() : QStringList{report});
        QCOMPARE(readFile(m_archive), sampleWith(kBeta, written));
        QVERIFY(!window->ReplacementFile.isOpen());
    }

    // Ten thousand records naming one 100 MiB range of a sparse file: diff reads that range once
    // in each archive, not once per record (a trillion bytes), and pairs of other sizes not at
    // all. Reads past a bound fail, so the fault shows at once instead of after hours.
    void diffReadsEachRangeOnce_data() {
        QTest::addColumn<std::int32_t>("newerSize"); // every record's size in the newer archive
        QTest::addColumn<int>("dataReads");          // at most
        QTest::addColumn<int>("same");
        QTest::newRow("pairs of one size") << std::int32_t(100 << 20) << 2 * (25 + 1) << 10000;
        QTest::newRow("pairs of other sizes") << std::int32_t(1) << 0 << 0;
    }
    void diffReadsEachRangeOnce() {
        QFETCH(std::int32_t, newerSize);
        QFETCH(int, dataReads);
        QFETCH(int, same);
        constexpr int kCount = 10000;
        constexpr std::int32_t kSize = 100 << 20;
        const std::int32_t dataAt = 20 + 20 * kCount;
        const auto make = [&](const QString& name, std::int32_t size) {
            std::vector<std::uint8_t> bytes;
            qb::appendHeader(bytes, kCount);
            for (int i = 0; i < kCount; ++i)
                qb::appendRecord(bytes, "e" + std::to_string(i), dataAt, size);
            const QString path = m_dir.file(name, toBytes(bytes));
            return QFile::resize(path, dataAt + std::int64_t(size)) ? path : QString();
        };
        const QString older = make("one-range-old.CDF", kSize);
        const QString newer = make("one-range-new.CDF", newerSize);
        QVERIFY(!older.isEmpty() && !newer.isEmpty());
        qb::CheckedFile olderFile, newerFile;
        olderFile.bind(older.toStdString());
        olderFile.openForReading();
        newerFile.bind(newer.toStdString());
        newerFile.openForReading();
        const qb::Table olderTable = qb::readTable(olderFile);
        const qb::Table newerTable = qb::readTable(newerFile);
        const auto matches = qb::matchEntries(olderTable.records, newerTable.records);
        QCOMPARE(int(matches.size()), kCount);

        FaultyHost host;
        host.add(FaultyHost::fail(FaultyHost::Op::Read, FaultyHost::kDeviceError).after(dataReads));
        std::vector<qb::Content> contents;
        try {
            contents = qb::compareContents(olderFile, olderTable, newerFile, newerTable, matches);
        } catch (const qb::Failure& failure) {
            QFAIL(qPrintable(QString("more than %1 reads: %2").arg(dataReads).arg(failure.what())));
        }
        QVERIFY(host.calls(FaultyHost::Op::Read) <= dataReads);
        QCOMPARE(int(std::count(contents.begin(), contents.end(), qb::Content::Same)), same);
        QCOMPARE(int(std::count(contents.begin(), contents.end(), qb::Content::OtherSize)),
                 kCount - same);
        QFile::remove(older);
        QFile::remove(newer);
    }
};

QTEST_MAIN(TestHostile)
#include "test_hostile.moc"
