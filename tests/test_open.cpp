// Opening an archive through the real Qt window: the list, the caption, the progress bar, the
// selection by mouse and keys, and the edit in place as Qt's input makes it. Open's failures, a
// load met half-way and a second Open are window cases both backends run (window_cases.cpp).

#include "faulty_host.h"
#include "window_fixtures.h"

#include "archive/cdf_format.h"
#include "archive/names.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>

#include <functional>

using namespace fixtures;

namespace {
// Plants what happens during a load in the host, or nothing.
using SetUp = std::function<void(FaultyHost&, Window&)>;
void nothing(FaultyHost&, Window&) {}
// Ends an edit in place.
using Finish = std::function<void(QLineEdit*, TListView*)>;
} // namespace
Q_DECLARE_METATYPE(SetUp)
Q_DECLARE_METATYPE(Finish)

class TestOpen : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString threeEntryArchive() const { return m_dir.file("three.CDF", sampleArchive()); }

    static void checkEmptyFields(TMainForm& form) {
        QVERIFY(form.NameEdit->text().empty());
        QVERIFY(form.SizeEdit->text().empty());
        QVERIFY(form.OffsetEdit->text().empty());
    }

private slots:
    void listsEveryEntryInTableOrder() {
        Window window;
        window.open(threeEntryArchive());
        TMainForm& form = window.form();
        QVERIFY(window.reports().empty());
        QCOMPARE(form.caption(), QStringLiteral("Quellbrand [3 files]"));
        QCOMPARE(form.ListView1->count(), 3);
        QCOMPARE(form.ListView1->shownCount(), 3);
        // Size before offset; data follows the 80 bytes of header and table.
        for (const SampleEntry& entry : kSample)
            QCOMPARE(window.row(entry.row), entry.listed());
        QCOMPARE(form.ProgressBar1->max(), 3);
        QCOMPARE(form.ProgressBar1->position(), 3);
        checkEmptyFields(form);
        QVERIFY(form.ArchiveFile.isOpen());
        QCOMPARE(DialogScript::shown().size(), 1);
        QCOMPARE(DialogScript::shown()[0].dialog, QStringLiteral("OpenDialog1"));
    }

    void selectionFillsTheFields() {
        Window window;
        window->show();
        window.open(threeEntryArchive());
        TMainForm& form = window.form();
        window.select(kGamma.row);
        QCOMPARE((QStringList{qs(form.NameEdit->text()), qs(form.SizeEdit->text()),
                              qs(form.OffsetEdit->text())}),
                 kGamma.listed());
        window.select(kAlpha.row);
        QCOMPARE(form.NameEdit->text(), QLatin1String(kAlpha.name));
        // A click on empty list space clears the selection; the fields keep what they show.
        const QPoint below(20, form.ListView1->viewport()->height() - 3);
        QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, below);
        QCOMPARE(form.ListView1->selCount(), 0);
        QCOMPARE(form.NameEdit->text(), QLatin1String(kAlpha.name));
        QCOMPARE(form.OffsetEdit->text(), QString::number(kAlpha.offset));
        // The arrow keys move the selection, and the fields follow.
        form.ListView1->setFocus();
        window.select(0);
        QTest::keyClick(form.ListView1, Qt::Key_Down);
        QCOMPARE(form.NameEdit->text(), QLatin1String(kBeta.name));
    }

    // A caption is edited in place after F2 or a second click on the selected row; Return or
    // leaving the editor keeps the edit, Escape drops it.
    void editedCaptionReachesNameEdit_data() {
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<Finish>("finish");
        QTest::addColumn<bool>("kept");
        const Finish byKey = [](QLineEdit* editor, TListView*) {
            QTest::keyClick(editor, Qt::Key_Return);
        };
        QTest::newRow("F2, Return") << false << byKey << true;
        QTest::newRow("click, Return") << true << byKey << true;
        QTest::newRow("F2, Escape") << false << Finish([](QLineEdit* editor, TListView*) {
            QTest::keyClick(editor, Qt::Key_Escape);
        }) << false;
        QTest::newRow("F2, a click on another row")
            << false << Finish([](QLineEdit*, TListView* list) {
                   QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                     list->cellRect(2, 1).center());
               })
            << true;
    }
    void editedCaptionReachesNameEdit() {
        QFETCH(bool, byClick);
        QFETCH(Finish, finish);
        QFETCH(bool, kept);
        Window window;
        window->show();
        QApplication::setActiveWindow(&window.form());
        const QString path = threeEntryArchive();
        const QByteArray before = readFile(path);
        window.open(path);
        TListView* list = window->ListView1;
        list->setFocus();
        window.select(0);
        if (byClick)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cellRect(0, 0).center());
        else
            QTest::keyClick(list, Qt::Key_F2);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QCOMPARE(editor->text(), QLatin1String(kAlpha.name));
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("renamed"));
        finish(editor, list);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        window.select(1);
        window.select(0);
        const QString shown = kept ? QStringLiteral("renamed") : QLatin1String(kAlpha.name);
        QCOMPARE(window->NameEdit->text(), shown);
        QCOMPARE(window.row(0).first(), shown);
        QCOMPARE(readFile(path), before);
        // The edit lives in the list only: a new Open shows the name from the file.
        window.open(path);
        QCOMPARE(window.row(0).first(), QLatin1String(kAlpha.name));
    }

    // The bar draws a step of less than a pixel only later; however a load stops, the bar as
    // drawn shows exactly how far it came.
    void drawnBarShowsThePosition_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<SetUp>("setUp");
        QTest::addColumn<int>("rows"); // -1: some, fewer than the count
        std::vector<std::uint8_t> table;
        for (int i = 0; i < 100000; ++i)
            qb::appendRecord(table, "n" + std::to_string(i), 0, 0);
        std::vector<std::uint8_t> cut(table.begin(), table.begin() + 1234 * qb::kRecordSize + 7);
        QTest::newRow("ends") << m_dir.file("bar-whole.CDF", rawArchive(100000, table))
                              << SetUp(nothing) << 100000;
        QTest::newRow("fails") << m_dir.file("bar-cut.CDF", rawArchive(100000, cut))
                               << SetUp(nothing) << 1234;
        QTest::newRow("left")
            << m_dir.file("bar-left.CDF", rawArchive(100000, table))
            << SetUp([](FaultyHost& host, Window& window) {
                   // the window is closed during the host's third read
                   host.add(FaultyHost::meanwhile(FaultyHost::Op::Read, "bar-", [&window] {
                                window->close();
                            }).after(2));
               })
            << -1;
    }
    void drawnBarShowsThePosition() {
        QFETCH(QString, path);
        QFETCH(SetUp, setUp);
        QFETCH(int, rows);
        Window window;
        FaultyHost host;
        setUp(host, window);
        window.open(path);
        TProgressBar* bar = window->ProgressBar1;
        const int listed = window->ListView1->count();
        if (rows >= 0)
            QCOMPARE(listed, rows);
        else
            QVERIFY(listed > 0 && listed < 100000);
        QCOMPARE(bar->position(), listed);
        QCOMPARE(bar->value(), listed);
    }

    void openClosesTheEarlierArchive() {
        Window window;
        window.open(threeEntryArchive());
        const int earlier = window->ArchiveFile.handle();
        window.open(m_dir.file("next.CDF", rawArchive(0, {})));
        QVERIFY(window->ArchiveFile.handle() == earlier || ::fcntl(earlier, F_GETFD) == -1);
        window.open(m_dir.path("missing.CDF"));
        QVERIFY(!window->ArchiveFile.isOpen());
    }

    // A table large enough for the list's rows to take memory in large blocks: every row reads
    // as its record, in a first Open and in one that follows it at once.
    void aLargeTableListsEveryRow() {
        constexpr int kRows = 1000000;
        std::vector<std::uint8_t> table;
        for (int i = 0; i < kRows; ++i)
            qb::appendRecord(table, "big" + std::to_string(i), i, kRows - i);
        const QString path = m_dir.file("big.CDF", rawArchive(kRows, table));
        Window window;
        for (int open = 0; open < 2; ++open) {
            window.open(path);
            QVERIFY(window.reports().empty());
            QCOMPARE(window->ListView1->count(), kRows);
            for (int i = 0; i < kRows; i += 997)
                QCOMPARE(window.row(i),
                         (QStringList{"big" + QString::number(i), QString::number(kRows - i),
                                      QString::number(i)}));
            QCOMPARE(window.row(kRows - 1).first(), "big" + QString::number(kRows - 1));
        }
    }
};

QTEST_MAIN(TestOpen)
#include "test_open.moc"
