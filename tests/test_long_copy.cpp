// The window while Extract or Replace copies for long: the wait cursor, the bar showing the
// bytes copied, input dropped, a close kept for the end, and everything as it was afterwards.

#include "faulty_host.h"
#include "window_fixtures.h"

#include "toolkit/long_work.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

using namespace fixtures;

namespace {
// Larger than a piece of the plain copy, so that either way of copying tells its progress
// several times.
constexpr int kEntrySize = 4 * 1024 * 1024;
constexpr std::size_t kPiece = 256 * 1024;
} // namespace

class TestLongCopy : public QObject {
    Q_OBJECT

    Scratch m_dir;

private slots:
    void initTestCase() {
        // Every copy counts as long at once.
        TLongWork::setGraceMs(0);
    }
    void cleanupTestCase() { TLongWork::setGraceMs(500); }

    void duringTheCopy_data() {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QString>("report"); // empty: none, and the copy is complete
        QTest::newRow("Extract") << false << Plant(plantingNothing) << QString();
        QTest::newRow("Replace") << true << Plant(plantingNothing) << QString();
        QTest::newRow("Replace undone")
            << true
            << planting(FaultyHost::fail(FaultyHost::Op::Write, qb::io::DiskFull, "long.CDF")
                            .after(12)
                            .once())
            << "Disk full.";
    }
    void duringTheCopy() {
        QFETCH(bool, replace);
        QFETCH(Plant, plant);
        QFETCH(QString, report);
        const QString archive = m_dir.file(
            QStringLiteral("long.CDF"),
            toBytes(qb::buildArchive({{"big", std::vector<std::uint8_t>(kEntrySize, 'o')}})));
        const QByteArray before = readFile(archive);
        const QString replacement =
            m_dir.file(QStringLiteral("long-replacement"), QByteArray(kEntrySize, 'n'));
        const QString target = m_dir.path(QStringLiteral("long-extracted"));
        QFile::remove(target);

        FaultyHost host;
        Window window;
        window->show();
        window.open(archive);
        window.select(0);
        window->ProgressBar1->setMax(50);
        window->ProgressBar1->setPosition(20);
        // The copy goes in small pieces; half-way, look at the window and try to use it.
        const std::string written = replace ? "long.CDF" : "long-extracted";
        bool looked = false;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, written, [&] {
                     looked = true;
                     QVERIFY(QApplication::overrideCursor());
                     QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
                     QCOMPARE(window->ProgressBar1->max(), kEntrySize);
                     QCOMPARE(window->ProgressBar1->position(), 8 * int(kPiece));
                     DialogScript::answer(m_dir.path(QStringLiteral("never")).toStdString());
                     QTest::mouseClick(window->Button1, Qt::LeftButton);
                     QTest::keyClick(window->Button2, Qt::Key_Space);
                     QVERIFY(DialogScript::pending());
                     DialogScript::reset();
                     window->close();
                     QVERIFY(window->isVisible());
                 }).after(8));
        plant(host);
        host.add(
            FaultyHost::cut(FaultyHost::Op::Write, kPiece)); // after the others: it ends the search
        window.clickWith(replace ? window->Button3 : window->Button2,
                         replace ? replacement : target);
        QVERIFY(looked);
        QCOMPARE(window.reportTexts(), report.isEmpty() ? QStringList{} : QStringList{report});
        if (replace)
            QCOMPARE(readFile(archive),
                     report.isEmpty() ? before.left(40) + QByteArray(kEntrySize, 'n') : before);
        else
            QCOMPARE(readFile(target), QByteArray(kEntrySize, 'o'));
        // Afterwards: the bar stands where it stood, the cursor is the window's own, and the
        // close asked for takes effect.
        QCOMPARE(window->ProgressBar1->max(), 50);
        QCOMPARE(window->ProgressBar1->position(), 20);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(window->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!window->isVisible());
    }

    // While a large entry's old bytes are copied aside, the window already shows the wait and
    // the bar stands at nothing written.
    void keepingAsideIsLongWorkToo() {
        const int size = 2 * 1024 * 1024;
        const QString archive =
            m_dir.file(QStringLiteral("aside.CDF"),
                       toBytes(qb::buildArchive({{"big", std::vector<std::uint8_t>(size, 'o')}})));
        const QString replacement =
            m_dir.file(QStringLiteral("aside-replacement"), QByteArray(size, 'n'));
        FaultyHost host;
        Window window;
        window.openAt(archive, 0);
        bool looked = false;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, "(scratch)", [&] {
                     looked = true;
                     QVERIFY(QApplication::overrideCursor());
                     QCOMPARE(window->ProgressBar1->max(), size);
                     QCOMPARE(window->ProgressBar1->position(), 0);
                 }).after(4));
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 256 * 1024).on("(scratch)"));
        window.clickWith(window->Button3, replacement);
        QVERIFY(looked);
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(archive).mid(40), QByteArray(size, 'n'));
    }

    // A copy that ends within the grace period changes nothing on screen and dispatches nothing.
    void shortCopyShowsNothing() {
        TLongWork::setGraceMs(60 * 60 * 1000);
        const QString archive = m_dir.file(QStringLiteral("short.CDF"),
                                           toBytes(qb::buildArchive({{"small", {'s', 'm'}}})));
        FaultyHost host;
        Window window;
        window.open(archive);
        window.select(0);
        bool cursor = true;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, "short-out",
                                       [&] { cursor = QApplication::overrideCursor(); }));
        window.clickWith(window->Button2, m_dir.path(QStringLiteral("short-out")));
        TLongWork::setGraceMs(0);
        QVERIFY(!cursor);
        QCOMPARE(window->ProgressBar1->max(), 1);
    }
};

QTEST_MAIN(TestLongCopy)
#include "test_long_copy.moc"
