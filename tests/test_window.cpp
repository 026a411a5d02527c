// The main window as laid out: controls, texts, colours, fonts, and the real file dialogs.

#include "fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace fixtures;

class TestWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void windowFrame() {
        Window window;
        TMainForm& form = window.form();
        QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
        QCOMPARE(form.caption(), QStringLiteral("Quellbrand"));
        QCOMPARE(form.size(), QSize(341, 409));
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
        QWidget* widget = widgets.at(name);
        QCOMPARE(widget->parentWidget(), widgets.at(parent));
        QCOMPARE(widget->geometry(), geometry);
    }

    void texts() {
        Window window;
        TMainForm& form = window.form();
        QCOMPARE(form.Button1->text(), QStringLiteral("Open"));
        QCOMPARE(form.Button2->text(), QStringLiteral("Extract"));
        QCOMPARE(form.Button3->text(), QStringLiteral("Replace"));
        QAbstractItemModel* model = form.ListView1->model();
        QStringList titles;
        for (int c = 0; c < model->columnCount(); ++c)
            titles << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Name", "Size", "Offset"}));
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
            QVERIFY(field->text().isEmpty());
            QVERIFY(!field->isEnabled());
        }
        for (TButton* button : {form.Button1, form.Button2, form.Button3}) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        QCOMPARE(form.ProgressBar1->min(), 0);
        QCOMPARE(form.ProgressBar1->position(), 0);
        QCOMPARE(TFileDialog::nameFilters(QStringLiteral("Tovarune DataFile|*.CDF")),
                 QStringList{QStringLiteral("Tovarune DataFile (*.CDF)")});
    }

    void fontsAndColours() {
        Window window;
        TMainForm& form = window.form();
        const QFont windowFont = form.font();
        QCOMPARE(windowFont.family(), QStringLiteral("Tahoma"));
        QCOMPARE(windowFont.pixelSize(), 9);
        QVERIFY(windowFont.bold());
        for (QWidget* boxOrButton : std::initializer_list<QWidget*>{
                 form.TableBox, form.ActionBox, form.Button1, form.Button2, form.Button3}) {
            QCOMPARE(boxOrButton->font().pixelSize(), 9);
            QVERIFY(QFontInfo(boxOrButton->font()).bold());
        }
        for (QWidget* whiteOnBlack : std::initializer_list<QWidget*>{
                 form.ListView1, form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
            QCOMPARE(whiteOnBlack->font().pixelSize(), 11);
            QVERIFY(!whiteOnBlack->font().bold());
            for (auto group : {QPalette::Active, QPalette::Disabled}) {
                QCOMPARE(whiteOnBlack->palette().color(group, QPalette::Base), QColor(Qt::black));
                QCOMPARE(whiteOnBlack->palette().color(group, QPalette::Text), QColor(Qt::white));
            }
        }
        // The disabled fields draw as they are painted: black inside a single grey line.
        form.show();
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit}) {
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

    // Every caption and every row fits its control, at any text scale the tests run with.
    void textsFit() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.CDF"));
        writeFile(path, toBytes(qb::buildArchive({{"twelve.chars", {1}}})));
        Window window;
        TMainForm& form = window.form();
        form.show();
        window.open(path);
        QCoreApplication::processEvents();
        for (TButton* button : {form.Button1, form.Button2, form.Button3}) {
            const QFontMetrics metrics(button->font());
            QVERIFY(metrics.horizontalAdvance(button->text()) + 4 <= button->width());
            QVERIFY(metrics.height() <= button->height());
        }
        TListView* list = form.ListView1;
        const QFontMetrics listMetrics(list->font());
        for (int c = 0; c < 3; ++c)
            QVERIFY(listMetrics.horizontalAdvance(
                        list->model()->headerData(c, Qt::Horizontal).toString()) +
                        8 <=
                    list->columnWidth(c));
        QVERIFY(list->rowHeight(0) >= listMetrics.height());
        QVERIFY(listMetrics.horizontalAdvance(window.row(0).first()) + 6 <= list->columnWidth(0));
        for (TEdit* field : {form.NameEdit, form.SizeEdit, form.OffsetEdit})
            QVERIFY(QFontMetrics(field->font()).height() <= field->height());
        // Nothing overlaps: the controls of each box lie apart and inside it.
        for (QWidget* box : std::initializer_list<QWidget*>{form.TableBox, form.ActionBox}) {
            const QList<QWidget*> children =
                box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (QWidget* a : children) {
                QVERIFY(box->rect().contains(a->geometry()));
                for (QWidget* b : children)
                    QVERIFY(a == b || !a->geometry().intersects(b->geometry()));
            }
        }
    }

    // Stepped once per entry of a long table, the bar redraws only when the drawn bar changes.
    void progressBarRedrawsOnlyOnChange() {
        QWidget window;
        TProgressBar bar(&window);
        bar.setGeometry(8, 32, 308, 17);
        window.show();
        QCoreApplication::processEvents();
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        bar.installEventFilter(&counter);
        bar.setMax(100000);
        bar.setPosition(0);
        for (int i = 0; i < 100000; ++i)
            bar.setPosition(bar.position() + 1);
        QCoreApplication::processEvents();
        QCOMPARE(bar.position(), 100000);
        QCOMPARE(bar.value(), 100000);
        QVERIFY2(counter.paints > 10 && counter.paints <= bar.width() + 4,
                 qPrintable(QString::number(counter.paints)));
        // Past the maximum the position stays at it; below the minimum is refused.
        bar.setPosition(100001);
        QCOMPARE(bar.position(), 100000);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, bar.setMax(-1));
        QCOMPARE(bar.max(), 100000);
    }

    void listSettings() {
        Window window;
        TListView* list = window->ListView1;
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(list->showGrid());
        QVERIFY(list->editTriggers() & QAbstractItemView::EditKeyPressed);
        QVERIFY(list->editTriggers() & QAbstractItemView::SelectedClicked);
        QVERIFY(list->horizontalHeader()->sectionsClickable());
        QVERIFY(!list->isSortingEnabled());
        QVERIFY(!list->verticalHeader()->isVisible());
    }

    // The selected row is highlighted while the list has focus, and hidden while it has not.
    void selectionHiddenWithoutFocus() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.CDF"));
        writeFile(path, toBytes(qb::buildArchive(threeEntries())));
        Window window;
        TMainForm& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        window.open(path);
        form.ListView1->setFocus();
        window.select(1);
        const QRect row = form.ListView1->visualRect(form.ListView1->model()->index(1, 1));
        const QPoint inside = row.center() + QPoint(row.width() / 3, 0);
        const auto colourAt = [&] {
            const QImage image = form.ListView1->viewport()->grab().toImage();
            return image.pixelColor(inside * image.devicePixelRatio());
        };
        QCOMPARE(colourAt(), QColor(0, 120, 215));
        form.Button1->setFocus();
        QCOMPARE(colourAt(), QColor(Qt::black));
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
        QVERIFY(DialogScript::pending());
        QVERIFY(form.isVisible());
    }

    // The real dialog, driven as a user would: the path typed, then Return. The second time it
    // starts with the path chosen before.
    void realOpenDialog() {
        QVERIFY(m_dir.isValid());
        const QString archive = m_dir.filePath(QStringLiteral("real.CDF"));
        writeFile(archive, toBytes(qb::buildArchive(threeEntries())));
        Window window;
        window->show();
        QString presetSecondTime;
        QStringList filters;
        QStringList listed;
        // Archives are listed whatever the letter case of their extension.
        const QString listedFolder = m_dir.filePath(QStringLiteral("listed"));
        QDir().mkpath(listedFolder);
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
        listed.sort();
        QCOMPARE(listed, (QStringList{"Mixed.Cdf", "UPPER.CDF", "lower.cdf"}));

        const auto answer = [&](bool second) {
            QTimer::singleShot(0, [&, second] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                filters = dialog->nameFilters();
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (second) {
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
        const QString missing = m_dir.filePath(QStringLiteral("typed-missing.CDF"));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(missing);
            QTest::keyClick(name, Qt::Key_Return);
        });
        fresh->Button1->click();
        QCOMPARE(fresh.reportTexts(), QStringList{"File not found."});
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
