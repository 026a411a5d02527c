// The main window as laid out: controls, texts, colours, fonts, and the real file dialogs.

#include "window_fixtures.h"

#include "app/look.h"
#include "archive/names.h"
#include "toolkit/qt/look.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QtMath>

#include <functional>
#include <stdexcept>

using namespace fixtures;

namespace {
// A step done to the list, or a look at it.
using ListStep = std::function<void(TListView*)>;

// Counts the paint events of the widget it is installed on as an event filter. Painting goes on as
// usual, and a test may set paints back to 0 to count from a chosen moment.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison yields a bool, so a paint event adds 1 and any other event adds 0.
        // Returning false passes the event on; returning true would swallow it, and the widget
        // would not be drawn.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};
} // namespace
// Lets a ListStep travel in a QVariant, the way test data columns do. The macro specialises a Qt
// template, so it must stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(ListStep)

class TestWindow : public QObject {
    Q_OBJECT

    Scratch m_dir;

    // The window shown and active, with an archive of three entries open.
    void showWithThreeEntries(Window& window) {
        // The same file name in the shared scratch folder serves each test that comes this way, so
        // the content is written anew before it is opened. A test that changes the archive does
        // not affect the next.
        const QString path = m_dir.file(QStringLiteral("three.CDF"), sampleArchive());
        window->show();
        // QApplication::focusWidget() and the focus states that many tests check belong to the
        // active window. Without this line, setFocus() would not make a control the focus widget
        // of the application.
        QApplication::setActiveWindow(&window.form());
        window.open(path);
    }

private slots:
    // Run by hand, the user's own configuration folder is never the one looked at below.
    void initTestCase() {
        // Qt Test runs this slot before the first test. A folder already given in the environment
        // is kept; an unset or empty variable is pointed into the scratch folder. keepsNoSettings
        // later checks that Qt resolves its configuration location to this same variable.
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path(QStringLiteral("config"))));
    }

    void windowFrame() {
        Window window;
        TMainForm& form = window.form();
        QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
        QCOMPARE(form.caption(), QStringLiteral("Quellbrand"));
        QCOMPARE(form.size(), QSize(341, 409));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // A tool window would keep the program out of the taskbar.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QCOMPARE(form.palette().color(QPalette::Window), QColor(19, 68, 22));
        QVERIFY(form.autoFillBackground());
        QCOMPARE(form.windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});
    }

    // The left-over space is halved and rounded down, then added to the area's corner. For the
    // first row, (1366 - 349) / 2 gives 508 and (768 - 437) / 2 gives 165; below the panel the top
    // is 28 + (740 - 437) / 2 = 179. Where the frame is larger than the area, that coordinate is
    // the area's own edge instead of a negative offset.
    void placement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("placed");
        const QRect laptop(0, 0, 1366, 768);
        const QRect belowPanel(0, 28, 1366, 740);
        QTest::newRow("fits") << laptop << QSize(349, 437) << QPoint(508, 165);
        QTest::newRow("fits, odd pixel left over")
            << QRect(0, 0, 1365, 767) << QSize(349, 437) << QPoint(508, 165);
        QTest::newRow("fits below a panel") << belowPanel << QSize(349, 437) << QPoint(508, 179);
        QTest::newRow("right-hand screen")
            << QRect(1366, 0, 1920, 1080) << QSize(349, 437) << QPoint(2151, 321);
        // The frame of 349 by 437 is 8 wider and 28 taller than the form's 341 by 409. At twice
        // the scale the form measures 682 by 818, and with the same borders the frame becomes 690
        // by 846. Its height exceeds 768, so the top stays at 0, while the width still centres:
        // (1366 - 690) / 2 = 338.
        QTest::newRow("taller than the area") << laptop << QSize(690, 846) << QPoint(338, 0);
        QTest::newRow("taller, below a panel") << belowPanel << QSize(690, 846) << QPoint(338, 28);
        QTest::newRow("wider and taller")
            << QRect(0, 0, 640, 480) << QSize(690, 846) << QPoint(0, 0);
        QTest::newRow("exactly as tall")
            << QRect(0, 0, 800, 437) << QSize(349, 437) << QPoint(225, 0);
    }
    void placement() {
        QFETCH(QRect, available);
        QFETCH(QSize, frame);
        QFETCH(QPoint, placed);
        // The whole rectangle is compared, so the frame must keep its size even where it does not
        // fit: it is moved, never shrunk.
        QCOMPARE(TForm::centredFrame(available, frame), QRect(placed, frame));
    }

    // The window itself, at the scale the test runs with: its frame centred on the available
    // area, and never above or left of it (at scale 1.5 and 2 it is taller than the screen).
    void windowPlacedOnTheScreen() {
        Window window;
        window->show();
        // The frame geometry includes the window manager's borders, which are known only once the
        // window is really on the screen, so nothing is measured before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
        const QRect area = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        QVERIFY2(frame.top() >= area.top() && frame.left() >= area.left(),
                 qPrintable(QStringLiteral("frame at %1,%2").arg(frame.left()).arg(frame.top())));
        // One pixel of difference is allowed because an odd remainder cannot be split evenly: 1017
        // spare pixels give 508 on one side and 509 on the other. QRect's right() and bottom() are
        // the last pixels inside, for the area and the frame alike, so their differences are true
        // margins.
        const auto centred = [](int before, int after) { return std::abs(before - after) <= 1; };
        // There is no branch for a frame wider than the area, unlike the one for the height below.
        // The test therefore needs a screen at least about as wide as the frame.
        QVERIFY(centred(frame.left() - area.left(), area.right() - frame.right()));
        if (frame.height() <= area.height())
            QVERIFY(centred(frame.top() - area.top(), area.bottom() - frame.bottom()));
        else
            QCOMPARE(frame.top(), area.top());
    }

    // Each rectangle is relative to the parent named beside it. The two boxes meet at y = 321. In
    // the lower box the fields leave one pixel between them (8 + 102 = 110, the next starts at
    // 111), while the buttons touch: the middle one is 104 wide, from 110 to 214. The progress bar
    // spans the same 8 to 316 as both rows.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("TableBox") << "TableBox"
                                  << "MainForm" << QRect(8, 0, 324, 321);
        QTest::newRow("ListView1") << "ListView1"
                                   << "TableBox" << QRect(8, 9, 308, 305);
        QTest::newRow("ActionBox") << "ActionBox"
                                   << "MainForm" << QRect(8, 321, 324, 80);
        QTest::newRow("NameEdit") << "NameEdit"
                                  << "ActionBox" << QRect(8, 7, 102, 19);
        QTest::newRow("SizeEdit") << "SizeEdit"
                                  << "ActionBox" << QRect(111, 7, 102, 19);
        QTest::newRow("OffsetEdit") << "OffsetEdit"
                                    << "ActionBox" << QRect(214, 7, 102, 19);
        QTest::newRow("Button1") << "Button1"
                                 << "ActionBox" << QRect(8, 55, 102, 18);
        QTest::newRow("Button2") << "Button2"
                                 << "ActionBox" << QRect(110, 55, 104, 18);
        QTest::newRow("Button3") << "Button3"
                                 << "ActionBox" << QRect(214, 55, 102, 18);
        QTest::newRow("ProgressBar1") << "ProgressBar1"
                                      << "ActionBox" << QRect(8, 32, 308, 17);
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        Window window;
        TMainForm& form = window.form();
        // Ties the names used in the data rows to the form's members, and serves for both the
        // control and its parent. The form itself is an entry, because the two boxes have it as
        // their parent.
        const std::map<QString, QWidget*> widgets = {
            {"MainForm", &form},
            {"TableBox", form.TableBox},
            {"ListView1", form.ListView1},
            {"ActionBox", form.ActionBox},
            {"NameEdit", form.NameEdit},
            {"SizeEdit", form.SizeEdit},
            {"OffsetEdit", form.OffsetEdit},
            {"Button1", form.Button1},
            {"Button2", form.Button2},
            {"Button3", form.Button3},
            {"ProgressBar1", form.ProgressBar1},
        };
        // at() throws for a name the map lacks, so a misspelt data row fails; operator[] would add
        // a null pointer that is then dereferenced.
        QWidget* widget = widgets.at(name);
        // The parent is checked before the position because a geometry means something only
        // relative to it: the same numbers in another box would be another place on the window.
        QCOMPARE(widget->parentWidget(), widgets.at(parent));
        QCOMPARE(widget->geometry(), geometry);
    }

    void texts() {
        Window window;
        TMainForm& form = window.form();
        QCOMPARE(form.Button1->text(), QStringLiteral("Open"));
        QCOMPARE(form.Button2->text(), QStringLiteral("Extract"));
        QCOMPARE(form.Button3->text(), QStringLiteral("Replace"));
        // The titles are read from the model behind the header, so they are the texts the header
        // draws.
        const QAbstractItemModel* model = form.ListView1->header()->model();
        QStringList titles;
        for (int c = 0; c < model->columnCount(); ++c)
            titles << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Name", "Size", "Offset"}));
        // This is the state with no archive open and nothing selected. The fields are disabled as
        // well as empty, which is also why Tab passes them by in tabOrder.
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
            QVERIFY(field->text().empty());
            QVERIFY(!field->isEnabled());
        }
        // A default or auto-default button answers Enter in a dialog. Both properties are off, in
        // keeping with tabOrder, where Enter on a focused button must open nothing.
        for (TButton* button : {form.Button1, form.Button2, form.Button3}) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        QCOMPARE(form.ProgressBar1->min(), 0);
        QCOMPARE(form.ProgressBar1->position(), 0);
        // The filter is given as a description and a pattern parted by '|', while Qt wants the
        // pattern in parentheses after the description. The pattern must come through unchanged,
        // letter case included.
        QCOMPARE(TFileDialog::nameFilters(QStringLiteral("Tovarune DataFile|*.CDF")),
                 QStringList{QStringLiteral("Tovarune DataFile (*.CDF)")});
    }

    void fontsAndColours() {
        Window window;
        TMainForm& form = window.form();
        const QFont windowFont = form.font();
        // QFont returns the family that was asked for, whether or not it is installed, so this
        // holds on any machine. QFontInfo, used further down, reports the face really matched.
        QCOMPARE(windowFont.family(), QStringLiteral("Tahoma"));
        QCOMPARE(windowFont.pixelSize(), 9);
        QVERIFY(windowFont.bold());
        for (QWidget* boxOrButton : std::initializer_list<QWidget*>{
                 form.TableBox, form.ActionBox, form.Button1, form.Button2, form.Button3}) {
            QCOMPARE(boxOrButton->font().pixelSize(), 9);
            // Asked of QFontInfo, so the face found for the font must be bold too, and not merely
            // the request.
            QVERIFY(QFontInfo(boxOrButton->font()).bold());
        }
        for (QWidget* whiteOnBlack : std::initializer_list<QWidget*>{
                 form.ListView1, form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
            QCOMPARE(whiteOnBlack->font().pixelSize(), 11);
            QVERIFY(!whiteOnBlack->font().bold());
            // The three fields are disabled, so they are painted with the Disabled group. If just
            // the Active colours were set, the style's own greyed colours would show there.
            for (auto group : {QPalette::Active, QPalette::Disabled}) {
                QCOMPARE(whiteOnBlack->palette().color(group, QPalette::Base), QColor(Qt::black));
                QCOMPARE(whiteOnBlack->palette().color(group, QPalette::Text), QColor(Qt::white));
            }
        }
        // The disabled fields draw as they are painted: black inside a single grey line.
        form.show();
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
            // grab() returns device pixels. At a ratio of 2 the field's image is twice as wide, so
            // the step inwards from the right edge grows from 4 to 8 pixels to clear the border in
            // the same way. The corner and the right edge must be grey, and the point past the
            // edge black.
            const QImage image = field->grab().toImage();
            const int right = image.width() - 1;
            const int middle = image.height() / 2;
            const int inside = static_cast<int>(4 * image.devicePixelRatio());
            QCOMPARE(image.pixelColor(0, 0), QColor(160, 160, 160));
            QCOMPARE(image.pixelColor(right, middle), QColor(160, 160, 160));
            QCOMPARE(image.pixelColor(right - inside, middle), QColor(Qt::black));
        }
        // Where the Tahoma face is installed, it is the one drawn.
        if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
            QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));
    }

    // The bold captions carry clearly more ink than the same words in Regular, at every scale.
    void boldCaptionsAreBold() {
        const QFont bold = tkqt::font(look::kMainForm.formFont);
        const QFont regular = tkqt::font({"Tahoma", 9, false});
        // Measures how dark a drawn text is: a white pixel adds 0, a black one 255, and a smoothed
        // one something between. The image is enlarged by the device pixel ratio, so the text is
        // drawn at the scale the test runs with.
        const auto ink = [](const QFont& font, const QString& text) {
            const qreal ratio = qApp->devicePixelRatio();
            QImage image(QSize(120, 20) * ratio, QImage::Format_Grayscale8);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.drawText(2, 14, text);
            // Painting on the image must be over before its pixels are read.
            painter.end();
            qint64 sum = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    sum += 255 - qGray(image.pixel(x, y));
            return sum;
        };
        for (const char* caption : {"Open", "Extract", "Replace"}) {
            const qint64 heavy = ink(bold, QLatin1String(caption));
            const qint64 light = ink(regular, QLatin1String(caption));
            // Bold needs at least 15 percent more ink, worked in whole numbers: if the regular
            // text sums to 1000, the bold one needs 1150. Both fonts have the same family and
            // size, so the weight makes the difference.
            QVERIFY2(
                heavy * 100 >= light * 115,
                qPrintable(QStringLiteral("%1: %2 against %3").arg(caption).arg(heavy).arg(light)));
        }
    }

    // Tahoma at the laid-out size is drawn from its own bitmaps, as the face is meant to look
    // there: the bold captions come out in black and the face colour only. Scaled, there are no
    // bitmaps and the outlines are smoothed.
    void captionsDrawnInTheirFace() {
        // The font is asked for as Tahoma in either case; QFontInfo tells whether that face was
        // found. Any substitute could be smoothed at this size and would fail the exact colour
        // count below.
        if (QFontInfo(tkqt::font(look::kMainForm.formFont)).family() != QStringLiteral("Tahoma"))
            QSKIP("Tahoma is not installed (fonts-wine)");
        Window window;
        window->show();
        for (TButton* button : {window->Button1, window->Button2, window->Button3}) {
            const QImage image = button->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            // Inside the border and the focus line.
            const QRect inside =
                QRect(QPoint(0, 0), image.size())
                    .adjusted(int(3 * ratio), int(3 * ratio), -int(3 * ratio), -int(3 * ratio));
            // The distinct colours within the border. At a ratio of 1 the set must hold exactly
            // two, black and the face colour, so a single grey pixel from smoothing fails the
            // test.
            QSet<QRgb> colours;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    colours.insert(image.pixel(x, y));
            // Checked at each scale: without it, a button grabbed with no caption would not be
            // told apart by the count of colours at larger ratios.
            QVERIFY(colours.contains(QColor(Qt::black).rgb()));
            if (ratio == 1.0)
                QCOMPARE(colours, (QSet<QRgb>{QColor(Qt::black).rgb(),
                                              tkqt::colour(look::kMainForm.face).rgb()}));
            else
                QVERIFY2(colours.size() > 2, "scaled captions are smoothed");
        }
    }

    // Every caption and every row fits its control, at any text scale the tests run with.
    void textsFit() {
        Scratch dir;
        const QString path =
            dir.file(QStringLiteral("a.CDF"), toBytes(qb::buildArchive({{"twelve.chars", {1}}})));
        Window window;
        TMainForm& form = window.form();
        form.show();
        window.open(path);
        // Lets the opened archive's rows and the layout settle before widths and heights are
        // measured.
        QCoreApplication::processEvents();
        for (TButton* button : {form.Button1, form.Button2, form.Button3}) {
            const QFontMetrics metrics(button->font());
            // Four pixels are kept free beside the caption, two on each side if it is centred. The
            // column titles below need 8 and the row's name 6, since a caption that fits exactly
            // would leave no space to the cell's edge.
            QVERIFY(metrics.horizontalAdvance(button->text()) + 4 <= button->width());
            QVERIFY(metrics.height() <= button->height());
        }
        TListView* list = form.ListView1;
        const QFontMetrics listMetrics(list->font());
        for (int c = 0; c < 3; ++c)
            QVERIFY(listMetrics.horizontalAdvance(
                        list->header()->model()->headerData(c, Qt::Horizontal).toString()) +
                        8 <=
                    list->columnWidth(c));
        QVERIFY(list->rowHeight() >= listMetrics.height());
        QVERIFY(listMetrics.horizontalAdvance(window.row(0).first()) + 6 <= list->columnWidth(0));
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit})
            QVERIFY(QFontMetrics(field->font()).height() <= field->height());
        // Nothing overlaps: the controls of each box lie apart and inside it.
        for (QWidget* box : std::initializer_list<QWidget*>{form.TableBox, form.ActionBox}) {
            // Direct children only: their geometry is in the box's coordinates, as box->rect() is.
            // Deeper widgets, such as the list's viewport, measure from another origin and lie
            // over their own parent.
            const QList<QWidget*> children =
                box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (QWidget* a : children) {
                QVERIFY(box->rect().contains(a->geometry()));
                // A widget intersects itself, hence the first test. Touching edges do not count as
                // overlap: a button at 8 that is 102 wide ends on pixel 109, and its neighbour
                // starts at 110.
                for (QWidget* b : children)
                    QVERIFY(a == b || !a->geometry().intersects(b->geometry()));
            }
        }
    }

    // Stepped once per entry of a long table, the bar redraws only when the drawn bar changes,
    // and then at most once a frame; a step that came too soon is drawn at the frame's end.
    void progressBarRedrawsOnlyOnChange() {
        // The bar is tried alone in a plain window, so no archive loading adds steps or repaints
        // of its own to the count.
        QWidget window;
        TProgressBar bar(&window);
        bar.setGeometry(8, 32, 308, 17);
        window.show();
        QCoreApplication::processEvents();
        PaintCounter counter;
        bar.installEventFilter(&counter);
        bar.setMax(100000);
        bar.setPosition(0);
        // About a quarter of a second of steps, the events dispatched between them as a load
        // dispatches them.
        QElapsedTimer clock;
        clock.start();
        // The loop pauses at i = 0, 1000, ..., 99000, which is 100 times at 2 milliseconds or
        // more, so it lasts at least a fifth of a second. Without the pauses it might be over
        // within a frame or two, and the lower limit on paints could not be met.
        for (int i = 0; i < 100000; ++i) {
            bar.setPosition(bar.position() + 1);
            if (i % 1000 == 0) {
                QTest::qSleep(2);
                QCoreApplication::processEvents();
            }
        }
        // An upper estimate of the frames that could have been drawn, at 16 milliseconds each: 250
        // milliseconds give 15 + 1 = 16. It is taken before the wait below, so that the waiting
        // does not raise the limit.
        const qint64 frames = clock.elapsed() / 16 + 1;
        QCOMPARE(bar.position(), 100000);
        // The position is up to date at once, but the value drawn may lag until the frame ends.
        // QTRY_COMPARE runs the event loop until the postponed step has arrived.
        QTRY_COMPARE(bar.value(), 100000);
        // The lower limit shows that the bar moves during the work and does not jump at the end;
        // the upper one shows that 100000 steps did not cause as many paints. The two spare paints
        // leave room for the first one and for the postponed last one.
        QVERIFY2(
            counter.paints >= 5 && counter.paints <= frames + 2,
            qPrintable(QStringLiteral("%1 paints in %2 frames").arg(counter.paints).arg(frames)));
        // Past the maximum the position stays at it; below the minimum is refused.
        bar.setPosition(100001);
        QCOMPARE(bar.position(), 100000);
        // The refused call must leave the bar as it was, which the next line checks: the old
        // maximum still stands after the exception.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, bar.setMax(-1));
        QCOMPARE(bar.max(), 100000);
    }

    // As rows are handed over, the list's scroll bar follows them, and is drawn again only when
    // what it shows changes: its slider's place or length, or whether it stands at an end.
    void scrollBarDrawnOnlyWhenItChanges_data() {
        // At the top of 100000 rows, 1000 more change the slider by too little to see, so nothing
        // is drawn. From 30 rows to 60 the visible share halves and the slider shortens. At the
        // end of the long list, the added rows mean that the bar no longer stands at its end,
        // which shows even though the slider hardly moves.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("atTheEnd");
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("long list at the top") << 100000 << false << 1000 << false;
        QTest::newRow("short list, slider shortens") << 30 << false << 30 << true;
        QTest::newRow("long list at the end") << 100000 << true << 1000 << true;
    }
    void scrollBarDrawnOnlyWhenItChanges() {
        QFETCH(int, rows);
        QFETCH(bool, atTheEnd);
        QFETCH(int, added);
        QFETCH(bool, drawn);
        QWidget window;
        TListView list(&window);
        list.setColumns({"Name", "Size", "Offset"});
        list.setGeometry(8, 9, 308, 305);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The array has the full caption length and the rest of it is filled with zeros, as the
        // initialiser of a char array does.
        const char name[TListView::kCaptionBytes] = "row";
        // Rows are first collected by addRow and reach the list in one go with handOverRows. The
        // events are then dispatched, so that a repaint asked for by the new rows has happened by
        // the time the counter is read.
        const auto handOver = [&](int count) {
            for (int i = 0; i < count; ++i)
                list.addRow(name, i, i);
            list.handOverRows();
            QCoreApplication::processEvents();
        };
        handOver(rows);
        if (atTheEnd)
            list.scrollToBottom();
        QScrollBar* bar = list.verticalScrollBar();
        PaintCounter counter;
        // The filter goes on after the first batch and the scrolling, so the paints already done
        // by then are not counted.
        bar->installEventFilter(&counter);
        // Shown with its first rows, the bar is drawn for the first time.
        QTRY_VERIFY(counter.paints > 0);
        // A late paint left from the first showing would be counted against the second batch. The
        // short wait lets it pass before the counter is set to 0.
        QTest::qWait(20);
        counter.paints = 0;
        handOver(added);
        // The bar counts in rows: its maximum is the highest first row, and a page is the number
        // of rows in view, so together they make the total. With 100000 rows and 1000 added, that
        // is 101000. It shows that the bar took in the new rows even where it was not redrawn.
        QCOMPARE(bar->maximum() + bar->pageStep(), rows + added);
        QCOMPARE(counter.paints > 0, drawn);
    }

    // One row is selectable at a time, whatever the click's modifiers; a control-click on the
    // selected row clears the selection and the fields keep what they show. Grid lines part the
    // rows and the columns; the column headers can be clicked.
    void listSettings() {
        Window window;
        TMainForm& form = window.form();
        showWithThreeEntries(window);
        TListView* list = form.ListView1;
        list->setFocus();
        // The clicks land in the size column on purpose. A second click on the caption of a
        // selected row can start editing it, which would interfere with the selection tested here.
        const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->cellRect(row, 1).center());
        };
        // In an extended selection, the Shift-click would leave rows 0 to 2 selected; here it just
        // moves the selection to row 2. The Control-click on row 1 moves it likewise, and the next
        // one on the same row clears it.
        click(0, {});
        click(2, Qt::ShiftModifier);
        QCOMPARE(list->selCount(), 1);
        QCOMPARE(list->selected().index(), 2);
        click(1, Qt::ControlModifier);
        QCOMPARE(list->selCount(), 1);
        QCOMPARE(list->selected().index(), 1);
        QCOMPARE(form.NameEdit->text(), window.row(1).first());
        click(1, Qt::ControlModifier);
        QCOMPARE(list->selCount(), 0);
        QCOMPARE(form.NameEdit->text(), window.row(1).first());

        const QImage image = list->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        // A line one pixel wide lies somewhere in the device pixels of its logical pixel.
        const auto lineAt = [&](QPoint point, QPoint across) {
            for (int step = -1; step <= qCeil(ratio); ++step) {
                const QPoint device = (QPointF(point) * ratio).toPoint() + across * step;
                if (image.pixelColor(device) == tkqt::colour(look::kMainForm.grid))
                    return true;
            }
            return false;
        };
        const QRect cell = list->cellRect(0, 1);
        // The lines lie just outside the cell: below it, to its right and to its left. The fourth
        // check is made three pixels within the cell and must find nothing, which shows that the
        // search does not succeed everywhere.
        QVERIFY(lineAt({cell.center().x(), cell.bottom() + 1}, {0, 1}));
        QVERIFY(lineAt({cell.right() + 1, cell.center().y()}, {1, 0}));
        QVERIFY(lineAt({cell.left() - 1, cell.center().y()}, {1, 0}));
        QVERIFY(!lineAt({cell.right() - 3, cell.center().y()}, {0, 1}));
        // Below the last row there is no grid, only the list's black.
        QVERIFY(!lineAt({cell.right() + 1, list->rowRect(2).bottom() + 6}, {1, 0}));
        QVERIFY(list->header()->isVisible());
        QVERIFY(list->header()->sectionsClickable());
    }

    // The selected row is highlighted while the list has focus, and hidden while it has not.
    void selectionHiddenWithoutFocus() {
        Window window;
        TMainForm& form = window.form();
        showWithThreeEntries(window);
        form.ListView1->setFocus();
        window.select(1);
        const QRect row = form.ListView1->cellRect(1, 1);
        // A third of the width to the right of the centre, still within the cell, so that the
        // point falls on the background and not on the digits of the size.
        const QPoint inside = row.center() + QPoint(row.width() / 3, 0);
        const auto colourAt = [&] {
            const QImage image = form.ListView1->viewport()->grab().toImage();
            return image.pixelColor(inside * image.devicePixelRatio());
        };
        QCOMPARE(colourAt(), QColor(0, 120, 215));
        // The focus moves but the selection is not touched, so the change of colour comes from the
        // focus alone.
        form.Button1->setFocus();
        QCOMPARE(colourAt(), QColor(Qt::black));
    }

    // A name with control characters looks, in the list and in the name field, just as the same
    // name with '?' for each of them; the field still gives the name itself to the handlers, and
    // Extract suggests it as a file name with '_' for each.
    void controlCharactersShown_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("tab") << QByteArray("tab\tname") << QByteArray("tab?name") << "tab_name";
        // The literal is split because a hexadecimal escape takes in as many hexadecimal digits as
        // follow. Written in one piece, "\x01b" would be a single character and the letter b would
        // be lost.
        QTest::newRow("U+0001") << QByteArray("a\x01"
                                              "b")
                                << QByteArray("a?b") << "a_b";
        QTest::newRow("line feed")
            << QByteArray("line\nbreak") << QByteArray("line?break") << "line_break";
        QTest::newRow("carriage return")
            << QByteArray("cr\rback") << QByteArray("cr?back") << "cr_back";
        QTest::newRow("escape and bell")
            << QByteArray("\x1b]0;t\x07") << QByteArray("?]0;t?") << "_]0;t_";
        QTest::newRow("delete") << QByteArray("del\x7fx") << QByteArray("del?x") << "del_x";
        // Windows-1252 assigns no printable character to these two bytes. Each one becomes a
        // control character of its own, so two bytes give two question marks.
        QTest::newRow("C1 controls 0x81 and 0x9D")
            << QByteArray("c1\x81\x9dx") << QByteArray("c1??x") << "c1__x";
    }
    void controlCharactersShown() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        QFETCH(QString, suggested);
        Window window;
        TMainForm& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TListView* list = form.ListView1;
        // The first row as the list draws it, and the name field once it is selected.
        const auto look = [&](const QByteArray& entryName) {
            window.open(m_dir.file(QStringLiteral("controls.CDF"),
                                   toBytes(qb::buildArchive({{entryName.toStdString(), {'x'}}}))));
            form.Button1->setFocus();
            const QImage image = list->viewport()->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            const QRect rect = list->cellRect(0, 0);
            // The cell is cut out in device pixels. Scaling the rectangle first and rounding at
            // the end gives the same cut for both names at a fractional ratio too.
            const QImage cell = image.copy(
                QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toRect());
            window.select(0);
            return std::make_pair(cell, form.NameEdit->grab().toImage());
        };
        // The order matters: the second call leaves the archive with the real control characters
        // open, and the checks on the caption, the dialog and the editor below work on that one.
        const auto expected = look(shown);
        const auto drawn = look(name);
        QVERIFY(window.reports().empty());
        QCOMPARE(drawn.first, expected.first);
        QCOMPARE(drawn.second, expected.second);

        const QString raw = qs(list->item(0).caption());
        // One character for each byte: nothing was dropped, joined or escaped on the way into the
        // caption. The next line compares the characters themselves.
        QCOMPARE(raw.size(), name.size());
        QCOMPARE(raw, QString::fromStdString(qb::windows1252ToUtf8(name.toStdString())));
        QCOMPARE(form.NameEdit->text(), raw);
        // The scripted dialog is cancelled, so Extract writes nothing; the record of the dialog
        // still holds the file name it was offered with.
        DialogScript::cancel();
        form.Button2->click();
        QCOMPARE(DialogScript::shown().back().dialog, QStringLiteral("SaveDialog1"));
        QCOMPARE(DialogScript::shown().back().fileName, suggested);

        // The caption editor shows the name as the row does; left unchanged, it changes nothing.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // The editor holds the question marks as real text, unlike the row, whose caption is still
        // the raw name. If Return stored the editor's text without a change by the user, the entry
        // would be renamed; the last check rules that out.
        QCOMPARE(editor->text(), QString::fromLatin1(shown));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(list->item(0).caption(), raw);
    }

    // A text longer than its field shows its start, as a read-only field does: a long name, and
    // a caption edited longer still.
    void fieldsShowTheStart_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("edited"); // typed over the caption, when not empty
        QTest::newRow("a long name") << QByteArray("WWWWWWWWWWWW") << QString();
        QTest::newRow("an edited caption") << QByteArray("short") << "renamed_by_user_long";
    }
    void fieldsShowTheStart() {
        QFETCH(QByteArray, name);
        QFETCH(QString, edited);
        Window window;
        TMainForm& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        // The second entry is there so that the selection has another row to go to after the edit.
        window.open(
            m_dir.file(QStringLiteral("long.CDF"),
                       toBytes(qb::buildArchive({{name.toStdString(), {'x'}}, {"other", {'y'}}}))));
        TListView* list = form.ListView1;
        list->setFocus();
        window.select(0);
        if (!edited.isEmpty()) {
            // F2 opens the editor with the old caption selected, so the typed text replaces it.
            // Return then commits it. The focus widget is asked for again each time because the
            // editor exists only while the caption is being edited.
            QTest::keyClick(list, Qt::Key_F2);
            QTest::keyClicks(QApplication::focusWidget(), edited);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // Row 0 is already selected, so selecting it again would be no change. Going to row 1
            // and back makes it a new selection, and the field is filled from the edited caption.
            window.select(1);
            window.select(0);
        }
        const QString text = edited.isEmpty() ? QString::fromLatin1(name) : edited;
        TEdit* field = form.NameEdit;
        QCOMPARE(field->text(), text);
        const QFontMetrics metrics(field->font());
        // The field's inner width less two pixels on each side. With the laid-out width of 102,
        // that leaves 98 for the text.
        const int room = field->width() - 4;
        QVERIFY2(metrics.horizontalAdvance(text) > room, "the text is longer than the field");
        // Grabbed before the text is replaced further down, since both images come from the same
        // field.
        const QImage long_ = field->grab().toImage();

        // The same field with the longest start that fits draws that start the same.
        QString start = text;
        // Takes characters off the end until the rest fits. The line above has already made sure
        // that the whole text does not, so at least one is removed.
        while (metrics.horizontalAdvance(start) > room)
            start.chop(1);
        field->setText(start.toStdString());
        const QImage fitting = field->grab().toImage();
        // Up to where the start's last character begins, which the next one cannot touch.
        const qreal ratio = fitting.devicePixelRatio();
        // The comparison stops where the last character of the fitting start begins, because in
        // the long text a further, cut-off character follows and may touch it. The 2 is the margin
        // left of the text. Rounding down keeps a partly covered device pixel out.
        const QRect left(0, 0, qFloor((2 + metrics.horizontalAdvance(start.chopped(1))) * ratio),
                         fitting.height());
        QCOMPARE(long_.copy(left), fitting.copy(left));
    }

    // By keyboard: Home and End go to the first and last row, and the first Down or Up in a fresh
    // list selects the first row; each move runs the selection handler. Reloaded: the last row
    // was selected before the same archive was opened again.
    void listKeys_data() {
        // In a fresh list no row is selected, so the first Down or Up lands on row 0 rather than
        // moving on from it. "first Up, Down" thus ends at 0 + 1 = 1, and "Down, Down" at 1 as
        // well. With three rows the last is 2, and a further Down stays there.
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("selected");
        QTest::newRow("first Down") << false << QList<int>{Qt::Key_Down} << 0;
        QTest::newRow("first Up") << false << QList<int>{Qt::Key_Up} << 0;
        QTest::newRow("first Up, Down") << false << QList<int>{Qt::Key_Up, Qt::Key_Down} << 1;
        QTest::newRow("first Up after a reload") << true << QList<int>{Qt::Key_Up} << 0;
        QTest::newRow("first Down after a reload") << true << QList<int>{Qt::Key_Down} << 0;
        QTest::newRow("Down, Down") << false << QList<int>{Qt::Key_Down, Qt::Key_Down} << 1;
        QTest::newRow("End") << false << QList<int>{Qt::Key_End} << 2;
        QTest::newRow("End, Down stays") << false << QList<int>{Qt::Key_End, Qt::Key_Down} << 2;
        QTest::newRow("End, Up") << false << QList<int>{Qt::Key_End, Qt::Key_Up} << 1;
        QTest::newRow("Down, End, Home")
            << false << QList<int>{Qt::Key_Down, Qt::Key_End, Qt::Key_Home} << 0;
        QTest::newRow("Down, Down, Home, Down")
            << false << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Home, Qt::Key_Down} << 1;
    }
    void listKeys() {
        QFETCH(bool, reloaded);
        QFETCH(QList<int>, keys);
        QFETCH(int, selected);
        Window window;
        TMainForm& form = window.form();
        showWithThreeEntries(window);
        // Leaves row 2 selected and opens the same file again. The reload must clear the
        // selection; if the old current row were remembered, the first Up would go to row 1 and
        // not to 0.
        if (reloaded) {
            form.ListView1->setFocus();
            QTest::keyClick(form.ListView1, Qt::Key_End);
            window.open(qs(form.OpenDialog1->fileName()));
            QCOMPARE(form.ListView1->selCount(), 0);
        }
        // Tabbed into after the load, as a person would.
        form.Button3->setFocus();
        // Tab leads from the third button to the list, the order that tabOrder checks. Arriving by
        // keyboard must not select a row, or the first arrow key would already move on.
        QTest::keyClick(form.Button3, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.ListView1));
        for (int key : keys)
            QTest::keyClick(form.ListView1, Qt::Key(key));
        QCOMPARE(form.ListView1->selCount(), 1);
        QCOMPARE(form.ListView1->selected().index(), selected);
        // The name field is filled by the selection handler, so this shows that the keys ran it
        // and did not just move a highlight.
        QCOMPARE(form.NameEdit->text(), window.row(selected).first());
    }

    // The list's keys and clicks on a list longer than the window. Each row acts, then checks
    // what the list shows; "row5" stands in row 5.
    void listInput_data() {
        // The steps are stored here and run later in listInput, after this function has returned.
        // The helpers are therefore captured by value; a reference to one of them would be
        // dangling by then.
        QTest::addColumn<ListStep>("act");
        QTest::addColumn<ListStep>("check");
        const auto at = [](TListView* list, int row, int column = 0) {
            return list->cellRect(row, column).center();
        };
        const auto click = [at](TListView* list, int row, int column = 0,
                                Qt::KeyboardModifiers modifiers = {}) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, at(list, row, column));
        };
        // Editing by a slow click starts with a delay, so a check made at once would pass even if
        // an editor were on its way. The wait outlasts the double-click interval by 150
        // milliseconds. A failing check in here returns from this lambda alone; the failure is
        // still recorded.
        const auto noEditorAfterAWhile = [](TListView* list) {
            QTest::qWait(QApplication::doubleClickInterval() + 150);
            QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        };
        QTest::newRow("a slow second click, then Down: no edit")
            << ListStep([click](TListView* list) {
                   click(list, 2);
                   // Longer than the double-click interval, so that the second click counts as a
                   // separate one and not as a double-click. Down follows before the editor can
                   // open and must call the edit off.
                   QTest::qWait(QApplication::doubleClickInterval() + 50);
                   click(list, 2);
                   QTest::keyClick(list, Qt::Key_Down);
               })
            << ListStep([noEditorAfterAWhile](TListView* list) {
                   noEditorAfterAWhile(list);
                   QCOMPARE(list->selected().index(), 3);
                   QCOMPARE(list->item(2).caption(), QStringLiteral("row2"));
               });
        QTest::newRow("a slow second click outside the caption: no edit")
            << ListStep([click](TListView* list) {
                   // Column 2 is the offset. A slow second click there is timed just like one on
                   // the caption, so the column alone makes the difference.
                   click(list, 2, 2);
                   QTest::qWait(QApplication::doubleClickInterval() + 50);
                   click(list, 2, 2);
               })
            << ListStep([noEditorAfterAWhile](TListView* list) {
                   noEditorAfterAWhile(list);
                   QCOMPARE(list->selected().index(), 2);
               });
        // Selects row 2, tabs away and clicks the same caption again. That last click falls on a
        // selected row, but it is also the one that brings the focus back, and so must not count
        // as the click that starts an edit.
        const auto clickBack = [click](TListView* list) {
            click(list, 2);
            QTest::keyClick(list, Qt::Key_Tab);
            QVERIFY(!list->hasFocus());
            click(list, 2);
        };
        QTest::newRow("a click that gives the focus, on the selected caption: no edit")
            << ListStep(clickBack) << ListStep([noEditorAfterAWhile](TListView* list) {
                   noEditorAfterAWhile(list);
                   QCOMPARE(list->selected().index(), 2);
               });
        QTest::newRow("... and a slow click after it edits")
            << ListStep([click, clickBack](TListView* list) {
                   clickBack(list);
                   QTest::qWait(QApplication::doubleClickInterval() + 50);
                   click(list, 2);
               })
            << ListStep([](TListView* list) {
                   // The editor opens some time after the click, so this waits for it to appear
                   // instead of looking once.
                   QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
                   QCOMPARE(qobject_cast<QLineEdit*>(QApplication::focusWidget())->text(),
                            list->item(2).caption());
               });
        QTest::newRow("Down in the editor keeps the edit and moves on")
            << ListStep([click](TListView* list) {
                   click(list, 2);
                   QTest::keyClick(list, Qt::Key_F2);
                   QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new"));
                   // Down goes to the editor, not to the list. It must commit "new" to row 2,
                   // close the editor and move the selection to row 3.
                   QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
               })
            << ListStep([](TListView* list) {
                   QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
                   QCOMPARE(list->item(2).caption(), QStringLiteral("new"));
                   QCOMPARE(list->selected().index(), 3);
               });
        QTest::newRow("a click on the half-shown last row brings it into view")
            << ListStep([](TListView* list) {
                   // Two pixels above the lower edge of the viewport. The two checks that follow
                   // make sure that the case exists at this row height: there is a row at that
                   // point, and it runs past the edge.
                   const int y = list->viewport()->height() - 2;
                   QVERIFY(list->rowAt(y) >= 0);
                   QVERIFY(list->rowRect(list->rowAt(y)).bottom() >= list->viewport()->height());
                   QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, y));
               })
            << ListStep([](TListView* list) {
                   QVERIFY(list->selCount() == 1);
                   // The selected row now ends within the viewport, so the list has scrolled by
                   // what was hidden.
                   QVERIFY(list->rowRect(list->selected().index()).bottom() <
                           list->viewport()->height());
               });
        QTest::newRow("typing finds a row by its caption")
            << ListStep([](TListView* list) { QTest::keyClicks(list, QStringLiteral("ROW49")); })
            << ListStep([](TListView* list) { QCOMPARE(list->selected().index(), 49); });
        QTest::newRow("the same letter again goes on to the next row")
            << ListStep([](TListView* list) { QTest::keyClicks(list, QStringLiteral("rrr")); })
            << ListStep([](TListView* list) { QCOMPARE(list->selected().index(), 2); });
        QTest::newRow("Up on the first row, nothing selected: nothing")
            << ListStep([click](TListView* list) {
                   click(list, 0);
                   // The Control-click takes the selection away but leaves row 0 as the current
                   // row. That makes it differ from a fresh list, where the first Up does select
                   // row 0.
                   click(list, 0, 0, Qt::ControlModifier);
                   QTest::keyClick(list, Qt::Key_Up);
               })
            << ListStep([](TListView* list) { QCOMPARE(list->selCount(), 0); });
        QTest::newRow("Space selects the marked row") << ListStep([click](TListView* list) {
            click(list, 3);
            // Row 3 stays the current row after it is deselected, so Space has a row to act on.
            click(list, 3, 0, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_Space);
        }) << ListStep([](TListView* list) { QCOMPARE(list->selected().index(), 3); });
        QTest::newRow("a drag held below the rows scrolls on") << ListStep([at](TListView* list) {
            QWidget* viewport = list->viewport();
            QTest::mousePress(viewport, Qt::LeftButton, {}, at(list, 1));
            // The pointer is held 20 pixels below the viewport without moving again. Whatever
            // scrolls during the following 400 milliseconds comes from the list's own timer, not
            // from further mouse events.
            QTest::mouseMove(viewport, QPoint(20, viewport->height() + 20));
            QTest::qWait(400);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() + 20));
        }) << ListStep([](TListView* list) {
            // Scrolled on, with the selection along the bottom.
            QVERIFY(list->rowAt(0) > 0);
            // The selection must follow the pointer to the lower part of what is shown, at least
            // ten rows below the first visible one. If it stayed at row 1, where the drag began,
            // this would fail.
            QVERIFY(list->selected().index() >= list->rowAt(0) + 10);
        });
    }
    void listInput() {
        QFETCH(ListStep, act);
        QFETCH(ListStep, check);
        Window window;
        // Fifty entries are more than the list can show, which the scrolling, the half-shown row
        // and the search for row 49 depend on.
        const QString path = m_dir.file(QStringLiteral("fifty.CDF"), numberedEntries(50, "row"));
        window->show();
        QApplication::setActiveWindow(&window.form());
        window.open(path);
        TListView* list = window->ListView1;
        list->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
        // The actions measure rows and send clicks at real positions, so the window is exposed and
        // the list has the focus before they run.
        act(list);
        check(list);
    }

    // While the list has focus, a dotted line in the text colour marks the current row, selected
    // or not; without focus there is none.
    void focusMarkShows() {
        Window window;
        TMainForm& form = window.form();
        showWithThreeEntries(window);
        TListView* list = form.ListView1;
        // Counts the white device pixels along the top line of a row, within the size column. The
        // mark is dotted, so not all of them are white; the callers ask for more than a quarter of
        // the column's width, and for exactly 0 where there must be no mark.
        const auto whiteOnTopEdge = [&](int row) {
            const QImage image = list->viewport()->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            const QRect rect = list->cellRect(row, 1);
            const int y = static_cast<int>(list->cellRect(row, 0).top() * ratio);
            int white = 0;
            for (int x = static_cast<int>(rect.left() * ratio);
                 x < static_cast<int>(rect.right() * ratio); ++x)
                white += image.pixelColor(x, y) == QColor(Qt::white);
            return white;
        };
        const int width = list->columnWidth(1);
        form.Button3->setFocus();
        QTest::keyClick(form.Button3, Qt::Key_Tab);
        QVERIFY2(whiteOnTopEdge(0) > width / 4, "the current row of a fresh list is marked");
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY2(whiteOnTopEdge(2) > width / 4, "the selected row is marked");
        // The mark has moved with the current row, so the row it left must show none of it.
        QCOMPARE(whiteOnTopEdge(0), 0);
        form.Button1->setFocus();
        QCOMPARE(whiteOnTopEdge(2), 0);
    }

    // On a screen only what changed is drawn again, unlike grab(): when the mark moves, the
    // whole row it leaves and the whole row it goes to are repainted, so no dotted line stays
    // behind. Rows: from the fresh list's first row, and from one current row to another.
    void focusMarkLeavesNoTrace_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("fresh list, End") << 0 << Qt::Key_End << 2;
        QTest::newRow("last row, Home") << 2 << Qt::Key_Home << 0;
    }
    void focusMarkLeavesNoTrace() {
        QFETCH(int, from);
        QFETCH(Qt::Key, key);
        QFETCH(int, to);
        Window window;
        TMainForm& form = window.form();
        showWithThreeEntries(window);
        TListView* list = form.ListView1;
        form.Button3->setFocus();
        QTest::keyClick(form.Button3, Qt::Key_Tab);
        // The start row is reached by keyboard: a fresh list already stands on row 0, and End goes
        // to row 2. Another value in the data would not be reached by this.
        if (from != 0)
            QTest::keyClick(list, Qt::Key_End);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Repaints still due from the showing and the first key must be over before the filter is
        // installed. Otherwise they could cover the rows and hide a missing repaint.
        QCoreApplication::processEvents();

        // Gathers the areas of all paint events into one region, because the two rows may be
        // repainted by separate events.
        struct Painted : QObject {
            QRegion region;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } painted;
        // An item view draws its rows on its viewport, so the paint events of the list itself
        // would not show them.
        list->viewport()->installEventFilter(&painted);
        QTest::keyClick(list, key);
        QTRY_VERIFY(!painted.region.isEmpty());
        QCoreApplication::processEvents();
        const auto wholeRow = [&](int row) { return list->rowRect(row); };
        // Cutting the painted region down to the row must give back the whole row, so no strip of
        // it was left out. Painting more than the two rows is allowed.
        QCOMPARE(painted.region.intersected(wholeRow(from)), QRegion(wholeRow(from)));
        QCOMPARE(painted.region.intersected(wholeRow(to)), QRegion(wholeRow(to)));
        list->viewport()->removeEventFilter(&painted);
    }

    void columnsShareTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("as laid out") << 308;
        QTest::newRow("remainder 1") << 301;
        QTest::newRow("remainder 2") << 200;
    }
    void columnsShareTheWidth() {
        QFETCH(int, width);
        Window window;
        window->show();
        TListView* list = window->ListView1;
        list->resize(width, 200);
        QCoreApplication::processEvents();
        const int client = list->viewport()->width();
        // The second and third columns take a third each, rounded down, and the first takes the
        // rest, so no gap is left at the right. A viewport 200 wide gives 66, 66 and 68. The
        // viewport is measured instead of the list because a frame would not be available to the
        // columns.
        QCOMPARE(list->columnWidth(1), client / 3);
        QCOMPARE(list->columnWidth(2), client / 3);
        QCOMPARE(list->columnWidth(0), client - 2 * (client / 3));
    }

    // Tab walks the list and the buttons in the laid-out order; the fields take no focus.
    void tabOrder() {
        Window window;
        TMainForm& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        form.ListView1->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.ListView1));
        const std::vector<QWidget*> order = {form.Button1, form.Button2, form.Button3,
                                             form.ListView1};
        // Starting from the list, three Tabs pass the buttons and the fourth returns to it, so the
        // order forms a closed ring.
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Enter and Escape start nothing, even on a focused button.
        DialogScript::cancel();
        form.Button1->setFocus();
        QTest::keyClick(form.Button1, Qt::Key_Return);
        QTest::keyClick(form.Button1, Qt::Key_Enter);
        QTest::keyClick(form.Button1, Qt::Key_Escape);
        // The scripted answer is still waiting, so no dialog has come up to use it. This is how
        // the test sees that none of the three keys pressed the button. The next line shows that
        // Escape did not close the window either.
        QVERIFY(DialogScript::pending());
        QVERIFY(form.isVisible());
    }

    // A dialog's first size and place: roomy, centred on the window, within the available area.
    void dialogPlacement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QRect>("placed");
        const QRect laptop(0, 0, 1366, 768);
        // The wanted size is 760 by 460; the frame below adds 1 + 1 and 20 + 1, giving 762 by 481.
        // The owner's middle pixel is at (682, 383), and taking off half the size, 381 and 240,
        // gives (301, 143).
        QTest::newRow("room to spare")
            << laptop << QRect(508, 165, 349, 437) << QRect(301, 143, 762, 481);
        QTest::newRow("owner centred on the screen, taller than it")
            << laptop << QRect(338, 0, 690, 846) << QRect(301, 182, 762, 481);
        // The owner's middle would put the top at 718 - 240 = 478, but the dialog must end within
        // the screen: 768 - 481 = 287. At the left edge, in the next row, 174 - 381 is negative
        // and becomes 0.
        QTest::newRow("owner low on the screen")
            << laptop << QRect(508, 500, 349, 437) << QRect(301, 287, 762, 481);
        QTest::newRow("owner at the left edge")
            << laptop << QRect(0, 100, 349, 437) << QRect(0, 78, 762, 481);
        // The dialog fills the screen together with its frame, so its own size must come out as
        // 681 by 363.
        QTest::newRow("small screen")
            << QRect(0, 0, 683, 384) << QRect(0, 0, 349, 437) << QRect(0, 0, 683, 384);
    }
    void dialogPlacement() {
        QFETCH(QRect, available);
        QFETCH(QRect, owner);
        QFETCH(QRect, placed);
        const QMargins frame(1, 20, 1, 1);
        // The size returned is without the frame. The frame is added before placing, so that the
        // title bar and borders also stay within the area.
        const QSize size = TFileDialog::firstSize(available, frame);
        QCOMPARE(
            QRect(TFileDialog::placed(available, owner, size.grownBy(frame)), size.grownBy(frame)),
            placed);
    }

    // The file dialogs open roomy but never past the screen, their frame counted, with every
    // column as wide as its texts.
    void dialogFirstSize_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("OpenDialog1") << "OpenDialog1";
        QTest::newRow("SaveDialog1") << "SaveDialog1";
        QTest::newRow("OpenDialog2") << "OpenDialog2";
    }
    void dialogFirstSize() {
        QFETCH(QString, dialog);
        Scratch dir;
        // The long name and the size of 45000 bytes give the columns real texts to make room for.
        writeFile(dir.path(QStringLiteral("a rather long file name.CDF")), QByteArray(45000, 'x'));
        Window window;
        window->show();
        auto* files = window->findChild<TFileDialog*>(dialog);
        QVERIFY(files);
        files->setFileName(dir.path(QStringLiteral("a rather long file name.CDF")).toStdString());
        QRect area;
        QRect frame;
        QSize size;
        QList<int> shortBy;
        // execute() does not return until the dialog is closed, so the inspection is queued
        // beforehand and runs in the dialog's own event loop. What it finds is copied to the
        // variables above, because the checks are made after the dialog is gone.
        QTimer::singleShot(0, [&] {
            auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            auto* model = shown->findChild<QFileSystemModel*>();
            QElapsedTimer waited;
            waited.start();
            // The file model reads a folder in the background, so the file appears some time after
            // the dialog. The loop keeps events running meanwhile and gives up after five seconds.
            while (model->rowCount(model->index(dir.path())) < 1 && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            area = shown->screen()->availableGeometry();
            frame = shown->frameGeometry();
            size = shown->size();
            auto* details = shown->findChild<QTreeView*>(QStringLiteral("treeView"));
            const QModelIndex file = model->index(0, 0, model->index(dir.path()));
            // The name column is left out; the others are compared with the file's texts. Each
            // entry is the number of pixels missing, or 0 where the text fits: a text of 90 in a
            // column of 80 gives 10.
            for (int c = 1; c < details->header()->count(); ++c)
                shortBy << std::max(0, details->fontMetrics().horizontalAdvance(
                                           file.siblingAtColumn(c).data().toString()) -
                                           details->header()->sectionSize(c));
            // Ends the dialog's event loop, so that execute() returns, and returns false.
            shown->reject();
        });
        QVERIFY(!files->execute());
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(frame.left())
                                                      .arg(frame.top())));
        // On a screen 1366 wide at least 760 is asked for; on one 683 wide, 683 - 40 = 643 is
        // enough.
        QVERIFY(size.width() >= std::min(760, area.width() - 40));
        QCOMPARE(shortBy, QList<int>(shortBy.size(), 0));
        // Two empty lists would compare equal above, so this makes sure that columns were really
        // looked at.
        QVERIFY(!shortBy.isEmpty());
    }

    // The real dialog, driven as a user would: the path typed, then Return. The second time it
    // starts with the path chosen before.
    void realOpenDialog() {
        const QString archive = m_dir.file(QStringLiteral("real.CDF"), sampleArchive());
        Window window;
        window->show();
        QString presetSecondTime;
        QStringList filters;
        QStringList listed;
        // Archives are listed whatever the letter case of their extension.
        const QString listedFolder = m_dir.path(QStringLiteral("listed"));
        QDir().mkpath(listedFolder);
        // Three spellings that must be listed and one file that must not. Once three rows have
        // appeared the events run a little longer, which gives a wrongly listed fourth one time to
        // show up.
        for (const char* name : {"UPPER.CDF", "lower.cdf", "Mixed.Cdf", "other.txt"})
            writeFile(listedFolder + QLatin1Char('/') + QLatin1String(name), "x");
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->setDirectory(listedFolder);
            auto* files = dialog->findChild<QFileSystemModel*>();
            const QModelIndex folder = files->index(listedFolder);
            QElapsedTimer waited;
            waited.start();
            while (files->rowCount(folder) < 3 && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            for (int r = 0; r < files->rowCount(folder); ++r)
                listed << files->index(r, 0, folder).data().toString();
            dialog->reject();
        });
        window->Button1->click();
        // The model's own order does not matter. QString sorts by character code, so capitals come
        // before small letters, and "UPPER.CDF" before "lower.cdf".
        listed.sort();
        QCOMPARE(listed, (QStringList{"Mixed.Cdf", "UPPER.CDF", "lower.cdf"}));

        // Queues the reply to the next dialog, so it must be called before the click that opens
        // one. The flag is captured by value because this call has returned by the time the reply
        // runs.
        const auto answer = [&](bool second) {
            QTimer::singleShot(0, [&, second] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                filters = dialog->nameFilters();
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (second) {
                    // The field holds just a file name, so it is joined with the dialog's folder
                    // to compare it with the full path chosen the first time.
                    presetSecondTime = dialog->directory().filePath(name->text());
                    dialog->reject();
                    return;
                }
                name->setText(archive);
                QTest::keyClick(name, Qt::Key_Return);
            });
        };
        answer(false);
        window->Button1->click();
        // Rows may still be waiting to be handed over after loading; this brings them in so that
        // the count is complete.
        window->ListView1->handOverRows();
        QCOMPARE(window->ListView1->count(), 3);
        QCOMPARE(window->OpenDialog1->fileName(), archive);
        QCOMPARE(filters, QStringList{QStringLiteral("Tovarune DataFile (*.CDF)")});
        answer(true);
        window->Button1->click();
        QCOMPARE(presetSecondTime, archive);
        QCOMPARE(window->ListView1->count(), 3); // cancelled: nothing changed
        QVERIFY(window.reports().empty());

        // A typed name of a missing file is accepted, and Open then fails on it.
        Window fresh;
        fresh->show();
        // Queued before the click, as with the replies above, since the click does not return
        // while the dialog is open.
        typeIntoNextDialog(m_dir.path(QStringLiteral("typed-missing.CDF")));
        fresh->Button1->click();
        QCOMPARE(fresh.reportTexts(), QStringList{"File not found."});
    }

    // A run with Open, Extract and Replace through the real dialogs leaves the configuration
    // folder as it was; Qt's dialog keeps what it remembers (here, the folders it went to) for
    // the run, from one dialog to the next.
    void keepsNoSettings() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // If Qt looked elsewhere for its settings, the snapshots below would watch the wrong
        // folder and prove nothing.
        QCOMPARE(config, qEnvironmentVariable("XDG_CONFIG_HOME"));
        // Lists each entry with its path, size and time of change to the millisecond, so a file
        // rewritten with the same content shows too. A missing folder has a text of its own, so
        // that creating even an empty one is a difference. The list is sorted because the order of
        // iteration is not defined.
        const auto snapshot = [&] {
            if (!QDir(config).exists())
                return QStringList{QStringLiteral("(no folder)")};
            QStringList entries;
            QDirIterator each(config,
                              QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDirIterator::Subdirectories);
            while (each.hasNext()) {
                const QFileInfo entry = each.nextFileInfo();
                entries << QStringLiteral("%1 %2 %3")
                               .arg(entry.filePath(), QString::number(entry.size()),
                                    entry.lastModified().toString(Qt::ISODateWithMs));
            }
            entries.sort();
            return entries;
        };
        const QStringList before = snapshot();

        Scratch folder;
        const QString archive = folder.file(QStringLiteral("kept.CDF"), sampleArchive());
        const QString saved = folder.path(QStringLiteral("saved"));
        const QString replacement = folder.file(QStringLiteral("replacement"), "AB");
        Window window;
        window->show();
        // Open goes to the archive's folder first, then takes the archive.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Changing the folder is what puts it into the dialog's history, which the save dialog
            // is asked for below.
            dialog->setDirectory(folder.path());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(archive);
            QTest::keyClick(name, Qt::Key_Return);
        });
        window->Button1->click();
        window->ListView1->handOverRows();
        // Extract and Replace both work on the selected entry, so it is chosen before either is
        // used.
        window.select(kAlpha.row);
        QStringList history;
        QTimer::singleShot(0, [&] {
            // This callback just reads the history and leaves the dialog open; the path and the
            // Return come from typeIntoNextDialog.
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                history = dialog->history();
        });
        typeIntoNextDialog(saved);
        window->Button2->click();
        typeIntoNextDialog(replacement);
        window->Button3->click();
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(saved), kAlpha.bytes());
        // The replacement is two bytes long, and the archive must equal the sample with just that
        // entry exchanged.
        QCOMPARE(readFile(archive), sampleWith(kAlpha, "AB"));
        QVERIFY2(history.contains(folder.path()), qPrintable(history.join(QLatin1Char(' '))));
        // Taken after all three dialogs have been used and closed, so anything one of them wrote
        // on closing is included.
        QCOMPARE(snapshot(), before);
    }

    // The real save dialog, driven onto a file that exists: it asks nothing, and Extract
    // replaces the file.
    void realSaveDialogAsksNothing() {
        const QString archive = m_dir.file(QStringLiteral("save.CDF"), sampleArchive());
        const QString existing = m_dir.file(QStringLiteral("existing"), "older bytes");
        Window window;
        window->show();
        window.openAt(archive, kAlpha.row);
        QString question;
        // The form is given as the context, so the callback is dropped if the form is destroyed
        // first. The same holds for the one inside it.
        QTimer::singleShot(0, &window.form(), [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(existing);
            // A question would come up inside the Return below, in a box of its own.
            QTimer::singleShot(0, &window.form(), [&] {
                // A question box would run an event loop of its own within the key press, and this
                // would fire there, note its text and answer Yes so that the test does not hang.
                // With no box it fires later, finds no message box and leaves the text empty.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    question = box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            QTest::keyClick(name, Qt::Key_Return);
        });
        window->Button2->click();
        QCOMPARE(question, QString());
        // The old content is gone completely: the file holds the entry's bytes and nothing left
        // over from before.
        QCOMPARE(readFile(existing), kAlpha.bytes());
        QVERIFY(window.reports().empty());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests, pairing each one with
// its _data slot. The generated moc file is included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
