// The failure report: its text rule, its caption, and the real message box.

#include "window_fixtures.h"

#include "app/failure_report.h"
#include "archive/failure.h"
#include "toolkit/qt/program_icon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace fixtures;

// Checks how a failure becomes text and how that text reaches the user, first by the full stop
// rule alone, then through a window, a direct call, a file dialog and a button's handler. The two
// tests that meet a real message box block while it is open, so each starts a timer beforehand
// that copies the box's properties into locals and clicks OK. The comparisons run only after the
// box has closed.
class TestFailureReport : public QObject {
    Q_OBJECT

private slots:
    void fullStopRule_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "File not found"
                                << "File not found.";
        QTest::newRow("digit") << "I/O error 103"
                               << "I/O error 103.";
        QTest::newRow("slash") << "ends in /"
                               << "ends in /.";
        // The last character decides, not the first: this text opens with a quote but ends in a
        // letter, so it gains a stop, while 'q' below ends in a quote and stays.
        QTest::newRow("empty quotes") << "'' is not a valid integer value"
                                      << "'' is not a valid integer value.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("parenthesis") << "(x)"
                                     << "(x)";
        QTest::newRow("quote") << "'q'"
                               << "'q'";
        QTest::newRow("exclamation") << "wow!"
                                     << "wow!";
        QTest::newRow("hyphen") << "a-"
                                << "a-";
        // The text is passed on as UTF-8, where the last letter takes two bytes, so a rule that
        // looked at the final byte alone could miss it.
        QTest::newRow("accented letter")
            << QString::fromUtf16(u"caf\u00e9") << QString::fromUtf16(u"caf\u00e9.");
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStopRule() {
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QCOMPARE(FailureReport::text(failure.toStdString()), shown);
    }

    void captionIsTheApplicationTitle() {
        Window window;
        // The window's caption differs from the title on purpose, so a report that borrowed it
        // would fail the comparison.
        window->setCaption("Quellbrand [3 files]");
        window.open(QStringLiteral("/no/such/folder/x.CDF"));
        QCOMPARE(window.reports().size(), std::size_t{1});
        QCOMPARE(window.reports()[0].caption, QStringLiteral("Quellbrand"));
        QCOMPARE(window.reports()[0].text, QStringLiteral("Invalid filename."));
    }

    void realMessageBox() {
        Application().setTitle("Quellbrand");
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QAbstractButton*> buttons;
        // Queued before the call to show, which blocks; the timer fires once the box's own event
        // loop runs.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return; // checked below; the box would stay open, and the test time out
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
            box->button(QMessageBox::Ok)->click();
        });
        FailureReport::show(qb::IoError(103));
        QCOMPARE(caption, QStringLiteral("Quellbrand"));
        QCOMPARE(text, QStringLiteral("I/O error 103."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons.size(), 1);
    }

    // A report that follows a file dialog at once, before any window of the program is active
    // again, still belongs to the main window, wears the program's icon and leaves the title
    // bar room for its caption.
    void reportAfterADialogBelongsToTheMainWindow() {
        Scratch dir;
        Window window;
        // With no recorder set, the report comes up as a real box for the poll to find.
        FailureReport::setRecorder(nullptr);
        window->show();
        typeIntoNextDialog(dir.path(QStringLiteral("typed-missing.CDF")));
        QWidget* owner = nullptr;
        QWindow* transientFor = nullptr;
        QImage icon;
        QString text;
        int width = 0;
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        // Repeats, unlike a single shot, because the file dialog comes first: while that is the
        // modal widget the cast gives null and the next tick tries again.
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (waited.elapsed() > 10000)
                    poll.stop(); // checked below
                return;
            }
            poll.stop();
            owner = box->parentWidget();
            transientFor = box->windowHandle()->transientParent();
            // Both images are brought to one size and format, since QImage treats differing
            // formats as unequal.
            icon = box->windowIcon().pixmap(128).toImage().convertToFormat(QImage::Format_ARGB32);
            text = box->text();
            width = box->width();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        window->Button1->click();
        QCOMPARE(text, QStringLiteral("File not found."));
        QCOMPARE(owner, static_cast<QWidget*>(&window.form()));
        QCOMPARE(transientFor, window->windowHandle());
        QCOMPARE(icon, drawIcon(128).convertToFormat(QImage::Format_ARGB32));
        QVERIFY(width >= TApplication::messageBoxMinimumWidth(QStringLiteral("Quellbrand")));
    }

    // The exception does not leave click but arrives at the handler, with its text still lacking
    // the full stop that FailureReport::text would add.
    void handlerFailureGoesToTheReport() {
        std::vector<QString> seen;
        Application().setExceptionHandler(
            [&](const std::exception& failure) { seen.push_back(failure.what()); });
        TButton button("x", nullptr);
        button.OnClick = [](TObject*) { throw qb::ConversionError(""); };
        button.click();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0], QStringLiteral("'' is not a valid integer value"));
        Application().setExceptionHandler(nullptr);
    }
};

// Creates a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestFailureReport)
#include "test_failure_report.moc"
