// The window while Replace keeps a large entry's old bytes aside in ARCHIVE.undo, and while a copy
// ends too soon to count as long. The long copies themselves are window cases both backends run
// (window_cases.cpp).

#include "faulty_host.h"
#include "window_fixtures.h"

#include "toolkit/long_work.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

using namespace fixtures;

class TestLongCopy : public QObject {
    Q_OBJECT

    Scratch m_dir;

private slots:
    void initTestCase() {
        // Every copy counts as long at once.
        TLongWork::setGraceMs(0);
    }
    void cleanupTestCase() { TLongWork::setGraceMs(500); }

    // While a large entry's old bytes are copied aside to ARCHIVE.undo, the window already shows
    // the wait and the bar stands at nothing written.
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
        host.add(FaultyHost::noCopyRange());
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, "aside.CDF.undo", [&] {
                     looked = true;
                     QVERIFY(QApplication::overrideCursor());
                     QCOMPARE(window->ProgressBar1->max(), size);
                     QCOMPARE(window->ProgressBar1->position(), 0);
                 }).after(4));
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 256 * 1024).on("aside.CDF.undo"));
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
