// Opening an archive through the real window: the list, the caption, the progress bar, the
// selection, and every way an archive can fail to open.

#include "faulty_host.h"
#include "window_fixtures.h"

#include "archive/cdf_format.h"
#include "archive/names.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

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

    void namesAndNumbersAsText() {
        std::vector<std::uint8_t> table;
        qb::appendRecord(table, "ABCDEFGHIJKL", -1, 2147483647);
        qb::appendRecord(table, std::string("\0hidden", 7), 0, 0);
        qb::appendRecord(table, std::string("ab\0cdefghijk", 12), 7, -2147483647 - 1);
        qb::appendRecord(table, "caf\xe9\x80", 1, 1);
        Window window;
        window.open(m_dir.file("names.CDF", rawArchive(4, table)));
        QVERIFY(window.reports().empty());
        QCOMPARE(window.row(0), (QStringList{"ABCDEFGHIJKL", "2147483647", "-1"}));
        QCOMPARE(window.row(1), (QStringList{"", "0", "0"}));
        QCOMPARE(window.row(2), (QStringList{"ab", "-2147483648", "7"}));
        QCOMPARE(window.row(3).first(), QString::fromUtf16(u"caf\u00e9\u20ac"));
    }

    void cancelChangesNothing() {
        Window window;
        const QString path = threeEntryArchive();
        window.openAt(path, kBeta.row);
        window.clickWith(window->Button1, QString());
        QVERIFY(!DialogScript::pending());
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
        QCOMPARE(window->ListView1->count(), 3);
        QCOMPARE(window->NameEdit->text(), QLatin1String(kBeta.name));
        QVERIFY(window->ArchiveFile.isOpen());
        QCOMPARE(window->ArchiveFile.path(), path.toStdString());
        QVERIFY(window.reports().empty());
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

    void secondOpenEmptiesTheFields() {
        Window window;
        const QString first = threeEntryArchive();
        window.openAt(first, kBeta.row);
        QCOMPARE(window->SizeEdit->text(), QString::number(kBeta.size));
        const QString second = m_dir.file("one.CDF", toBytes(qb::buildArchive({{"only", {9}}})));
        window.open(second);
        checkEmptyFields(window.form());
        QCOMPARE(window->ListView1->count(), 1);
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [1 files]"));
        // The dialog started with the path chosen the time before.
        QCOMPARE(DialogScript::shown()[1].fileName, first);
        QCOMPARE(window->ArchiveFile.path(), second.toStdString());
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

    void emptyArchive() {
        Window window;
        window.open(m_dir.file("empty.CDF", rawArchive(0, {})));
        QVERIFY(window.reports().empty());
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [0 files]"));
        QCOMPARE(window->ListView1->count(), 0);
        QCOMPARE(window->ProgressBar1->max(), 0);
        QCOMPARE(window->ProgressBar1->position(), 0);
    }

    // Each failure reaches the report; what was done before it stays done.
    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("open");

        std::vector<std::uint8_t> twoAndAHalf;
        qb::appendRecord(twoAndAHalf, "one", 0, 1);
        qb::appendRecord(twoAndAHalf, "two", 0, 2);
        twoAndAHalf.resize(twoAndAHalf.size() + 9, 'x');
        QTest::newRow("table cut off")
            << m_dir.file("cut.CDF", rawArchive(5, twoAndAHalf)) << "Read beyond end of file."
            << "Quellbrand [5 files]" << 2 << 2 << true;
        QTest::newRow("huge count") << m_dir.file("huge.CDF", rawArchive(2147483647, twoAndAHalf))
                                    << "Read beyond end of file."
                                    << "Quellbrand [2147483647 files]" << 2 << 2 << true;
        QTest::newRow("header cut off")
            << m_dir.file("short.CDF", rawArchive(1, {}).left(15)) << "Read beyond end of file."
            << "Quellbrand" << 0 << 0 << true;
        QTest::newRow("negative count") << m_dir.file("negative.CDF", rawArchive(-3, twoAndAHalf))
                                        << "TProgressBar property out of range."
                                        << "Quellbrand [-3 files]" << 0 << 0 << true;
        QTest::newRow("missing file") << m_dir.path("missing.CDF") << "File not found."
                                      << "Quellbrand" << 0 << 0 << false;
        QTest::newRow("a folder") << m_dir.path() << "File access denied."
                                  << "Quellbrand" << 0 << 0 << false;
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, report);
        QFETCH(QString, caption);
        QFETCH(int, rows);
        QFETCH(int, position);
        QFETCH(bool, open);
        Window window;
        // An archive listed before: the failing Open has already reset the window.
        window.open(threeEntryArchive());
        window.select(0);
        window.open(path);
        QCOMPARE(window.reportTexts(), QStringList{report});
        QCOMPARE(window.reports()[0].caption, QStringLiteral("Quellbrand"));
        QCOMPARE(window->caption(), caption);
        QCOMPARE(window->ListView1->count(), rows);
        QCOMPARE(window->ListView1->shownCount(), rows);
        QCOMPARE(window->ProgressBar1->position(), position);
        QCOMPARE(window->ArchiveFile.isOpen(), open);
        checkEmptyFields(window.form());
        // The commands are usable again.
        QVERIFY(window->Button1->isEnabled() && window->Button2->isEnabled() &&
                window->Button3->isEnabled());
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

    // Opened for writing too, a read-only archive cannot be opened; the failing host makes the
    // file read-only even for root.
    void readOnlyArchive() {
        const QString path = threeEntryArchive();
        FaultyHost host;
        host.add(FaultyHost::readOnly("three.CDF"));
        Window window;
        window.open(path);
        QCOMPARE(window.reportTexts(), QStringList{"File access denied."});
        QVERIFY(!window->ArchiveFile.isOpen());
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

    // While a table loads the window answers: rows can be selected, but the commands wait,
    // and closing the window ends the load.
    void duringALoad() {
        const QString path = m_dir.file("many.CDF", numberedEntries(200000, "e"));
        // One record per read, so the load lasts long enough to be met half-way.
        FaultyHost host;
        host.add(FaultyHost::cut(FaultyHost::Op::Read, qb::kRecordSize));
        Window window;
        window->show();
        bool buttonsWaited = false, selected = false, closed = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            TMainForm& form = window.form();
            if (form.ListView1->shownCount() < 10)
                return;
            if (!selected) {
                buttonsWaited = !form.Button1->isEnabled() && !form.Button2->isEnabled() &&
                                !form.Button3->isEnabled();
                // A click on Extract now does nothing at all.
                form.Button2->click();
                window.select(3);
                selected = form.NameEdit->text() == "e3";
                return;
            }
            if (!closed) {
                closed = true;
                form.close();
            }
        });
        watcher.start(0);
        window.open(path);
        watcher.stop();
        QVERIFY(buttonsWaited);
        QVERIFY(selected);
        QVERIFY(closed);
        QVERIFY(window->ListView1->count() < 200000);
        QVERIFY(window.reports().empty());
        QVERIFY(!DialogScript::pending());
        QVERIFY(window->Button1->isEnabled());
    }
};

QTEST_MAIN(TestOpen)
#include "test_open.moc"
