// The window as a desktop starts it and hands it files: the command line (one archive, --help,
// --version, anything else refused) and a file dropped on the window, each opening the archive
// exactly as the Open dialog does, and a drop refused while a load or a long copy runs.

#include "faulty_host.h"
#include "window_fixtures.h"

#include "app/start_up.h"
#include "toolkit/long_work.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <sstream>

using namespace fixtures;

namespace {

// Everything of the window an Open can change, and what the next Open's dialog starts from.
QStringList stateOf(Window& window) {
    TMainForm& form = window.form();
    form.ListView1->handOverRows();
    QStringList state{qs(form.caption()),
                      qs(form.NameEdit->text()),
                      qs(form.SizeEdit->text()),
                      qs(form.OffsetEdit->text()),
                      QString::number(form.ProgressBar1->max()),
                      QString::number(form.ProgressBar1->position()),
                      qs(form.OpenDialog1->fileName()),
                      form.Button1->isEnabled() ? "enabled" : "disabled"};
    for (int i = 0; i < form.ListView1->count(); ++i)
        state << window.row(i).join(QLatin1Char('|'));
    state << window.reportTexts();
    return state;
}

QMimeData* filesDragged(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Drags data over the window's point, as the window system does, and drops it there when the
// window takes it. Whether the window took the drag and the drop.
struct Dropped {
    bool entered = false;
    bool dropped = false;
};
Dropped dragAndDrop(TMainForm& form, const QMimeData* data, QPoint at) {
    QWindow* window = form.windowHandle();
    Dropped result;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data,
                          Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(window, &enter);
    result.entered = enter.isAccepted();
    if (result.entered) {
        QDropEvent drop(at, enter.dropAction(), data, Qt::NoButton, Qt::NoModifier);
        drop.setAccepted(false);
        QCoreApplication::sendEvent(window, &drop);
        result.dropped = drop.isAccepted();
    } else {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
    }
    return result;
}

// The point in the middle of a control, in the window's coordinates.
QPoint middleOf(const QWidget* control, const QWidget* form) {
    return control->mapTo(form, control->rect().center());
}

QWidget* controlNamed(TMainForm& form, const QString& name) {
    const std::pair<const char*, QWidget*> controls[] = {
        {"ListView1", form.ListView1},   {"NameEdit", form.NameEdit},
        {"OffsetEdit", form.OffsetEdit}, {"ProgressBar1", form.ProgressBar1},
        {"Button1", form.Button1},       {"Button3", form.Button3},
        {"ActionBox", form.ActionBox},   {"TableBox", form.TableBox}};
    for (const auto& [controlName, control] : controls)
        if (name == QLatin1String(controlName))
            return control;
    return &form;
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

    Scratch m_dir;

    // How the three ways of choosing an archive open it.
    enum class Way { Dialog, CommandLine, Drop };
    QStringList openedBy(Way way, const QString& path) {
        Window window;
        window->show();
        switch (way) {
        case Way::Dialog:
            window.open(path);
            break;
        case Way::CommandLine:
            openOnStart(window.form(), QFile::encodeName(path).toStdString());
            QCoreApplication::processEvents();
            break;
        case Way::Drop: {
            const std::unique_ptr<QMimeData> data(filesDragged({QUrl::fromLocalFile(path)}));
            const Dropped dropped =
                dragAndDrop(window.form(), data.get(), middleOf(window->ListView1, &window.form()));
            if (!dropped.entered || !dropped.dropped)
                return {QStringLiteral("the drop was refused")};
            break;
        }
        }
        return stateOf(window);
    }

private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode"); // -1: the window runs
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("out"); // its first line
        QTest::addColumn<QString>("err");
        const QString refusedEnd = QStringLiteral("\nTry 'quellbrand --help'.\n");
        QTest::newRow("nothing") << QStringList{} << -1 << QString() << ""
                                 << "";
        QTest::newRow("an archive") << QStringList{"a.CDF"} << -1 << "a.CDF"
                                    << ""
                                    << "";
        QTest::newRow("standard input's name is a path") << QStringList{"-"} << -1 << "-"
                                                         << ""
                                                         << "";
        QTest::newRow("a path after --") << QStringList{"--", "-a.CDF"} << -1 << "-a.CDF"
                                         << ""
                                         << "";
        QTest::newRow("--help after --") << QStringList{"--", "--help"} << -1 << "--help"
                                         << ""
                                         << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QString()
                                << "Usage: quellbrand [ARCHIVE]"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QString() << "Usage: quellbrand [ARCHIVE]"
                            << "";
        QTest::newRow("--help after an archive")
            << QStringList{"a.CDF", "--help"} << 0 << QString() << "Usage: quellbrand [ARCHIVE]"
            << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << QString() << "quellbrand " QUELLBRAND_VERSION << "";
        QTest::newRow("-V") << QStringList{"-V"} << 0 << QString()
                            << "quellbrand " QUELLBRAND_VERSION << "";
        QTest::newRow("an unknown option")
            << QStringList{"--bogus", "a.CDF"} << 2 << QString() << ""
            << "quellbrand: unknown option '--bogus'" + refusedEnd;
        QTest::newRow("Qt's own option") << QStringList{"-platform", "xcb"} << 2 << QString() << ""
                                         << "quellbrand: unknown option '-platform'" + refusedEnd;
        QTest::newRow("two archives")
            << QStringList{"a.CDF", "b.CDF"} << 2 << QString() << ""
            << "quellbrand: one archive at most; 'b.CDF' is one too many" + refusedEnd;
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, archive);
        QFETCH(QString, out);
        QFETCH(QString, err);
        std::vector<std::string> given{"quellbrand"};
        for (const QString& argument : arguments)
            given.push_back(argument.toStdString());
        std::ostringstream said, complained;
        const StartRequest request = readCommandLine(given, said, complained);
        QCOMPARE(request.exitCode.value_or(-1), exitCode);
        QCOMPARE(request.archive ? QString::fromStdString(*request.archive) : QString(), archive);
        const QString saidText = QString::fromStdString(said.str());
        QCOMPARE(saidText.section(QLatin1Char('\n'), 0, 0), out);
        if (!out.isEmpty())
            QVERIFY(saidText.endsWith(QLatin1Char('\n')));
        QCOMPARE(QString::fromStdString(complained.str()), err);
    }

    // Handed on the command line or dropped, an archive opens exactly as when chosen in the
    // Open dialog: the same rows, caption, bar, failure report and next dialog's start.
    void asTheDialogOpens_data() {
        QTest::addColumn<QByteArray>("archive"); // null: no file at all
        QTest::addColumn<int>("rows");
        QTest::newRow("the sample") << sampleArchive() << 3;
        QTest::newRow("cut inside the table") << sampleArchive().left(50) << 1;
        QTest::newRow("cut inside the header") << sampleArchive().left(10) << 0;
        QTest::newRow("a negative count") << rawArchive(-1, {}) << 0;
        QTest::newRow("no such file") << QByteArray() << 0;
    }
    void asTheDialogOpens() {
        QFETCH(QByteArray, archive);
        QFETCH(int, rows);
        const QString path = m_dir.path(QStringLiteral("handed over.CDF"));
        QFile::remove(path);
        if (!archive.isNull())
            writeFile(path, archive);
        const QStringList byDialog = openedBy(Way::Dialog, path);
        QCOMPARE(byDialog.size(), 8 + rows + (rows == 3 ? 0 : 1));
        QCOMPARE(openedBy(Way::CommandLine, path), byDialog);
        QCOMPARE(openedBy(Way::Drop, path), byDialog);
    }

    // A relative path on the command line is the start folder's file, and the next Open's
    // dialog starts from it as a whole path.
    void relativeOnTheCommandLine() {
        writeFile(m_dir.path(QStringLiteral("here.CDF")), sampleArchive());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        Window window;
        openOnStart(window.form(), "here.CDF");
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(window->ListView1->count(), 0); // not before the event loop runs
        QCoreApplication::processEvents();
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
        QCOMPARE(window->OpenDialog1->fileName(), m_dir.path(QStringLiteral("here.CDF")));
        DialogScript::cancel();
        window->Button1->click();
        QCOMPARE(DialogScript::shown().back().fileName, m_dir.path(QStringLiteral("here.CDF")));
    }

    // Wherever on the window it lands, one local file is taken; anything else is refused and
    // changes nothing.
    void whatADropTakes_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        const QUrl file = QUrl::fromLocalFile(m_dir.path(QStringLiteral("dropped.CDF")));
        const QUrl other = QUrl::fromLocalFile(m_dir.path(QStringLiteral("other.CDF")));
        for (const char* control : {"ListView1", "NameEdit", "OffsetEdit", "ProgressBar1",
                                    "Button1", "Button3", "ActionBox", "TableBox", "MainForm"})
            QTest::newRow(control) << control << QList<QUrl>{file} << true;
        QTest::newRow("two files") << "ListView1" << QList<QUrl>{file, other} << false;
        QTest::newRow("a web address")
            << "ListView1" << QList<QUrl>{QUrl("https://example.org/a.CDF")} << false;
        QTest::newRow("text, no file") << "ListView1" << QList<QUrl>{} << false;
    }
    void whatADropTakes() {
        QFETCH(QString, control);
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        writeFile(m_dir.path(QStringLiteral("dropped.CDF")), sampleArchive());
        Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
        QWidget* target = controlNamed(window.form(), control);
        const QPoint at =
            target == &window.form() ? QPoint(3, 3) : middleOf(target, &window.form());
        const std::unique_ptr<QMimeData> data(filesDragged(urls));
        if (urls.isEmpty())
            data->setText(QStringLiteral("dropped.CDF"));
        const QStringList before = stateOf(window);
        const Dropped dropped = dragAndDrop(window.form(), data.get(), at);
        QCOMPARE(dropped.entered, taken);
        QCOMPARE(dropped.dropped, taken);
        if (taken)
            QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
        else
            QCOMPARE(stateOf(window), before);
    }

    // While a table loads, the commands wait and a drop is refused as a click on Open is; the
    // load goes on with its own archive.
    void dropRefusedDuringALoad() {
        const QString path = m_dir.file(QStringLiteral("many.CDF"), numberedEntries(20000, "e"));
        writeFile(m_dir.path(QStringLiteral("dropped.CDF")), sampleArchive());
        FaultyHost host;
        Window window;
        window->show();
        const std::unique_ptr<QMimeData> data(
            filesDragged({QUrl::fromLocalFile(m_dir.path(QStringLiteral("dropped.CDF")))}));
        // Half-way through the table, as the load dispatches the waiting events.
        std::optional<Dropped> dropped;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Read, "many.CDF", [&] {
                     dropped = dragAndDrop(window.form(), data.get(),
                                           middleOf(window->ListView1, &window.form()));
                 }).after(1000));
        // One record per read, so that the drop comes in the middle of the table.
        host.add(FaultyHost::cut(FaultyHost::Op::Read, qb::kRecordSize));
        window.open(path);
        QVERIFY(dropped);
        QVERIFY(!dropped->entered);
        QCOMPARE(window->ListView1->count(), 20000);
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [20000 files]"));
        QVERIFY(window.reports().empty());
        // Afterwards a drop is taken again.
        QVERIFY(dragAndDrop(window.form(), data.get(), middleOf(window->ListView1, &window.form()))
                    .dropped);
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
    }

    // While a dialog or a failure report holds the window, a drop is refused as a click is.
    void dropRefusedUnderADialog() {
        writeFile(m_dir.path(QStringLiteral("dropped.CDF")), sampleArchive());
        const std::unique_ptr<QMimeData> data(
            filesDragged({QUrl::fromLocalFile(m_dir.path(QStringLiteral("dropped.CDF")))}));
        Window window;
        window->show();
        QDialog dialog(&window.form());
        dialog.setModal(true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QStringList before = stateOf(window);
        QVERIFY(!dragAndDrop(window.form(), data.get(), middleOf(window->ListView1, &window.form()))
                     .entered);
        QCOMPARE(stateOf(window), before);
        dialog.close();
        QVERIFY(dragAndDrop(window.form(), data.get(), middleOf(window->ListView1, &window.form()))
                    .dropped);
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [3 files]"));
    }

    // While Extract copies for long, input is dropped, and a drop with it.
    void dropRefusedDuringALongCopy() {
        TLongWork::setGraceMs(0);
        const auto graceBack = qScopeGuard([] { TLongWork::setGraceMs(500); });
        constexpr int kSize = 2 * 1024 * 1024;
        const QString archive =
            m_dir.file(QStringLiteral("long.CDF"),
                       toBytes(qb::buildArchive({{"big", std::vector<std::uint8_t>(kSize, 'o')}})));
        writeFile(m_dir.path(QStringLiteral("dropped.CDF")), sampleArchive());
        const std::unique_ptr<QMimeData> data(
            filesDragged({QUrl::fromLocalFile(m_dir.path(QStringLiteral("dropped.CDF")))}));
        FaultyHost host;
        Window window;
        window->show();
        window.openAt(archive, 0);
        std::optional<Dropped> dropped;
        host.add(FaultyHost::meanwhile(FaultyHost::Op::Write, "long-extracted", [&] {
                     QVERIFY(QApplication::overrideCursor()); // the copy counts as long
                     dropped = dragAndDrop(window.form(), data.get(),
                                           middleOf(window->ListView1, &window.form()));
                 }).after(4));
        host.add(FaultyHost::cut(FaultyHost::Op::Write, 256 * 1024));
        window.clickWith(window->Button2, m_dir.path(QStringLiteral("long-extracted")));
        QVERIFY(dropped);
        QVERIFY(!dropped->entered);
        QCOMPARE(window->caption(), QStringLiteral("Quellbrand [1 files]"));
        QCOMPARE(readFile(m_dir.path(QStringLiteral("long-extracted"))), QByteArray(kSize, 'o'));
        QVERIFY(window.reports().empty());
    }
};

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
