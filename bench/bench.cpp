// Quellbrand's benchmark: the real window against the floors it is measured by.
//
// Each measurement runs in a child process of its own, so one figure's memory never shows in
// another's; every child is run several times and the medians are printed, as a table and then
// as name=value lines. The window runs on the X display in DISPLAY when there is one (make bench
// gives it a private one with tools/on_private_x.sh), offscreen otherwise. A copy and its floor run
// in turns, each after the disk's write-back has settled, so both meet the same state.
//
//   quellbrand-bench [--runs N] [--folder DIR] [--only tables|startup|copies|hundred]
//
// "hundred", a hundred million entries, runs only when asked for: its table alone is 2 GB.

#include "app/Main.h"
#include "archive/cdf_build.h"
#include "archive/cdf_format.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
constexpr std::int64_t kGibEntryOffset = 40;
constexpr std::size_t kPiece = 1024 * 1024;
constexpr int kStartupRuns = 15;

double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void print(const QString& name, double value) {
    std::printf("%s=%.4f\n", qPrintable(name), value);
}

// Resident memory from /proc/self/status, in MiB: VmRSS now, or VmHWM, the peak.
double residentMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

// Starts the peak over from what is resident now.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int openOrDie(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.toStdString());
    return fd;
}

void writeOrDie(int fd, const void* data, std::size_t n) {
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done <= 0)
            throw std::runtime_error("a write failed");
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}

std::size_t preadOrDie(int fd, void* data, std::size_t n, std::int64_t at) {
    std::size_t total = 0;
    while (total < n) {
        const ssize_t done = ::pread(fd, static_cast<char*>(data) + total, n - total,
                                     at + static_cast<std::int64_t>(total));
        if (done < 0)
            throw std::runtime_error("a read failed");
        if (done == 0)
            break;
        total += static_cast<std::size_t>(done);
    }
    return total;
}

void writeLargeFile(const QString& path, std::int64_t size, const std::vector<std::uint8_t>& head,
                    std::uint32_t seed) {
    const int fd = openOrDie(path, O_WRONLY | O_CREAT | O_TRUNC);
    writeOrDie(fd, head.data(), head.size());
    std::vector<std::uint32_t> piece(kPiece / 4);
    for (std::int64_t left = size; left > 0;) {
        for (auto& word : piece)
            word = seed = seed * 1664525u + 1013904223u;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kPiece));
        writeOrDie(fd, piece.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    ::close(fd);
}

// The names the tables hold: short ones, or twelve characters with ten-digit offsets and
// seven-digit sizes, the longest texts a row can have.
struct Table {
    const char* tag;
    std::int32_t count;
    bool wide;
};

void nameOf(const Table& table, std::int32_t i, char (&name)[16]) {
    std::snprintf(name, sizeof name, table.wide ? "w%011d" : "e%d", i);
}

// A header and table only: Open never reads the entries' data.
QString tableArchive(const QString& folder, const Table& table) {
    const QString path = folder + QStringLiteral("/%1.CDF").arg(QLatin1String(table.tag));
    const int fd = openOrDie(path, O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<std::uint8_t> bytes;
    qb::appendHeader(bytes, table.count);
    for (std::int32_t i = 0; i < table.count; ++i) {
        char name[16];
        nameOf(table, i, name);
        if (table.wide)
            qb::appendRecord(bytes, name, 1000000000 + i, 1000000 + i % 9000000);
        else
            qb::appendRecord(bytes, name, i % 1000, i % 10);
        if (bytes.size() >= kPiece) {
            writeOrDie(fd, bytes.data(), bytes.size());
            bytes.clear();
        }
    }
    writeOrDie(fd, bytes.data(), bytes.size());
    ::close(fd);
    return path;
}

// A table whose entries point into a data region that is a hole: the file is as long as the
// data, but only its header and table take room on the disk.
QString sparseTableArchive(const QString& folder, const Table& table) {
    const QString path = folder + QStringLiteral("/%1.CDF").arg(QLatin1String(table.tag));
    const int fd = openOrDie(path, O_WRONLY | O_CREAT | O_TRUNC);
    const std::int64_t dataStart = qb::kHeaderSize + qb::kRecordSize * std::int64_t{table.count};
    const std::int64_t end = dataStart + table.count;
    if (end > qb::kLargestArchive)
        throw std::runtime_error("the table leaves no room for its data");
    std::vector<std::uint8_t> bytes;
    qb::appendHeader(bytes, table.count);
    for (std::int32_t i = 0; i < table.count; ++i) {
        char name[16];
        nameOf(table, i, name);
        qb::appendRecord(bytes, name, static_cast<std::int32_t>(dataStart + i), 1);
        if (bytes.size() >= kPiece) {
            writeOrDie(fd, bytes.data(), bytes.size());
            bytes.clear();
        }
    }
    writeOrDie(fd, bytes.data(), bytes.size());
    if (::ftruncate(fd, end) != 0)
        throw std::runtime_error("cannot extend " + path.toStdString());
    ::close(fd);
    return path;
}

QString gibEntryArchive(const QString& folder) {
    const QString path = folder + QStringLiteral("/gib.CDF");
    std::vector<std::uint8_t> head;
    qb::appendHeader(head, 1);
    qb::appendRecord(head, "large.bin", kGibEntryOffset, std::int32_t(kGiB));
    writeLargeFile(path, kGiB, head, 1);
    return path;
}

// A shown main window whose dialogs the bench answers.
struct Bench {
    TMainForm form;
    Bench() {
        Application().setTitle("Quellbrand");
        Application().setExceptionHandler([](const std::exception& failure) {
            std::fprintf(stderr, "failure: %s\n", failure.what());
            std::exit(1);
        });
        form.show();
        QCoreApplication::processEvents();
    }
    double click(TButton* button, const QString& answer) {
        DialogScript::answer(answer.toStdString());
        QElapsedTimer timer;
        timer.start();
        button->click();
        form.ListView1->handOverRows();
        QCoreApplication::processEvents();
        return seconds(timer);
    }
};

int childEmpty() {
    Bench bench;
    QCoreApplication::processEvents();
    print(QStringLiteral("empty_rss_mb"), residentMiB("VmHWM:"));
    return 0;
}

int childOpen(const QString& archive, const Table& table) {
    Bench bench;
    const QString tag = QLatin1String(table.tag);
    // A zero-interval timer runs at every dispatch; its longest wait is the longest time the
    // window did not answer.
    QElapsedTimer sinceDispatch;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceDispatch.nsecsElapsed());
        sinceDispatch.restart();
    });
    sinceDispatch.start();
    probe.start();
    const double open = bench.click(bench.form.Button1, archive);
    probe.stop();
    const double peak = residentMiB("VmHWM:");
    TListView* list = bench.form.ListView1;
    if (list->count() != table.count || list->shownCount() != table.count ||
        bench.form.ProgressBar1->value() != table.count)
        qFatal("listed %d rows", list->count());
    print("open_" + tag + "_s", open);
    print("open_" + tag + "_peak_rss_mb", peak);
    if (tag == QStringLiteral("10m"))
        print(QStringLiteral("max_dispatch_gap_ms"), double(longestGap) / 1e6);
    if (tag == QStringLiteral("100m"))
        print(QStringLiteral("max_dispatch_gap_100m_ms"), double(longestGap) / 1e6);

    if (tag == QStringLiteral("10m")) {
        QElapsedTimer timer;
        timer.start();
        list->scrollToBottom();
        QCoreApplication::processEvents();
        print(QStringLiteral("scroll_end_ms"), seconds(timer) * 1000);
        timer.restart();
        list->selectRow(table.count - 1);
        QCoreApplication::processEvents();
        print(QStringLiteral("select_end_ms"), seconds(timer) * 1000);
        char last[16];
        nameOf(table, table.count - 1, last);
        if (bench.form.NameEdit->text() != last)
            qFatal("the last row did not reach the fields");
    }
    if (tag == QStringLiteral("1m"))
        print(QStringLiteral("reopen_1m_s"), bench.click(bench.form.Button1, archive));
    return 0;
}

// The floor of Open: the table read in large pieces and its records decoded in a tight loop,
// nothing else.
int childDecode(const QString& archive, const Table& table) {
    QElapsedTimer timer;
    timer.start();
    const int fd = openOrDie(archive, O_RDONLY);
    std::uint8_t header[qb::kHeaderSize];
    preadOrDie(fd, header, sizeof header, 0);
    const std::int32_t count = qb::decodeInt32(header + 12);
    std::vector<qb::EntryRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    constexpr std::size_t kRecordsPerPiece = kPiece / qb::kRecordSize;
    std::vector<std::uint8_t> piece(kRecordsPerPiece * qb::kRecordSize);
    std::int64_t at = qb::kHeaderSize;
    while (records.size() < static_cast<std::size_t>(count)) {
        const std::size_t got = preadOrDie(fd, piece.data(), piece.size(), at);
        if (got < qb::kRecordSize)
            break;
        at += static_cast<std::int64_t>(got);
        // The data may follow the table: only count records are decoded.
        for (const std::uint8_t* r = piece.data(); r + qb::kRecordSize <= piece.data() + got &&
                                                   records.size() < static_cast<std::size_t>(count);
             r += qb::kRecordSize) {
            qb::EntryRecord& record = records.emplace_back();
            std::memcpy(record.name.data(), r, qb::kNameSize);
            record.offset = qb::decodeInt32(r + 12);
            record.size = qb::decodeInt32(r + 16);
        }
    }
    ::close(fd);
    print("decode_" + QLatin1String(table.tag) + "_s", seconds(timer));
    return records.size() == static_cast<std::size_t>(table.count) ? 0 : 1;
}

// The heaviest item widget there is, filled with the same rows and no dispatch.
int childPlainFill(const QString& archive) {
    qb::CheckedFile file;
    file.bind(archive.toStdString());
    file.open();
    const qb::ArchiveHeader header = qb::readArchiveHeader(file);
    std::vector<qb::EntryRecord> records;
    for (std::int32_t i = 0; i < header.count; ++i)
        records.push_back(qb::readEntryRecord(file));
    QWidget window;
    window.resize(341, 409);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(8, 9, 308, 305);
    tree->setColumnCount(3);
    tree->setRootIsDecorated(false);
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (const qb::EntryRecord& record : records)
        new QTreeWidgetItem(tree, {QString::fromLatin1(qb::nameText(record.name).c_str()),
                                   QString::number(record.size), QString::number(record.offset)});
    QCoreApplication::processEvents();
    print(QStringLiteral("plain_fill_1m_s"), seconds(timer));
    return 0;
}

// One command on the archive's only entry: its rate, and how far the resident memory rose above
// what it was before.
int childCopyCommand(const QString& command, const QString& archive, const QString& answer,
                     const QString& figure) {
    Bench bench;
    bench.click(bench.form.Button1, archive);
    bench.form.ListView1->selectRow(0);
    TButton* button =
        command == QStringLiteral("extract") ? bench.form.Button2 : bench.form.Button3;
    const double before = residentMiB("VmRSS:");
    resetPeak();
    // A failure report ends the child with an error.
    const double took = bench.click(button, answer);
    print(figure + "_mib_s", 1024 / took);
    print(figure + "_rss_growth_mb", residentMiB("VmHWM:") - before);
    return 0;
}

// Runs a tool to its end and gives its standard output; one that fails ends the bench.
QByteArray runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForFinished(5 * 60 * 1000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("'" + program.toStdString() + " " + args.join(' ').toStdString() +
                                 "' failed");
    return process.readAllStandardOutput();
}

// The first shown window of that title, once there is one. A search meets every window of the
// display and fails when one goes while it looks (the last program's, closing): it looks again.
QByteArray findWindow(const QString& title) {
    for (int attempt = 0;; ++attempt) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--sync", "--onlyvisible", "--name", title});
        if (search.waitForFinished(60000) && search.exitCode() == 0)
            return search.readAllStandardOutput().split('\n').value(0);
        if (attempt == 10)
            throw std::runtime_error("no window " + title.toStdString() + " on the screen");
        QThread::msleep(100);
    }
}

// The real program on the X display, its window found as a person sees it.
class OnScreen {
public:
    OnScreen() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(QUELLBRAND_APP), {});
        const QByteArray id = findWindow(QStringLiteral("^Quellbrand$"));
        const QString info = QString::fromUtf8(runTool(QStringLiteral("xwininfo"), {"-id", id}));
        const auto field = [&](const QString& key) {
            const auto at = info.indexOf(key);
            return at < 0 ? -1 : info.mid(at + key.size()).section('\n', 0, 0).trimmed().toInt();
        };
        m_x = field(QStringLiteral("Absolute upper-left X:"));
        m_y = field(QStringLiteral("Absolute upper-left Y:"));
        if (m_x < 0 || m_y < 0)
            throw std::runtime_error("cannot find the window on the screen");
        // Until the window manager has placed the window and the program has drawn it: the bar's
        // row is no longer the bare black screen, and stays the same from one look to the next.
        QImage black(kBarWidth, 1, QImage::Format_RGB32);
        black.fill(Qt::black);
        QImage last;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QThread::msleep(200);
            QImage row = barRow().convertToFormat(QImage::Format_RGB32);
            if (row == last && row != black)
                break;
            last = std::move(row);
        }
    }
    ~OnScreen() {
        m_program.terminate();
        if (!m_program.waitForFinished(10000))
            m_program.kill();
        m_program.waitForFinished();
    }
    OnScreen(const OnScreen&) = delete;
    OnScreen& operator=(const OnScreen&) = delete;

    // Opens the Open dialog by keyboard (the list has the focus first; Tab goes to Open) and
    // types the path into it, short of confirming.
    void typeIntoOpenDialog(const QString& path) {
        runTool(QStringLiteral("xdotool"), {"key", "Tab", "space"});
        findWindow(QStringLiteral("^Open$"));
        QThread::msleep(300);
        runTool(QStringLiteral("xdotool"), {"type", "--delay", "2", path});
        // Until the dialog's completer has settled. Its list, when it shows, would take the
        // Return for itself: Escape closes that list only.
        QThread::msleep(500);
        // The main window and the dialog; one more is the list, which may come late.
        for (int look = 0; look < 15; ++look) {
            if (windows() > 2) {
                runTool(QStringLiteral("xdotool"), {"key", "Escape"});
                QThread::msleep(300);
                break;
            }
            QThread::msleep(100);
        }
    }
    // How many windows of the program are on the screen.
    qsizetype windows() {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--pid", QString::number(m_program.processId())});
        search.waitForFinished();
        return search.readAllStandardOutput().trimmed().split('\n').size();
    }
    // The progress bar's row of pixels in the middle of its height; the bar and a margin round
    // it, as the X server holds them, whoever drew them.
    QImage barRow() const {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, m_x + kBarX, m_y + kBarY + kBarHeight / 2, kBarWidth, 1)
            .toImage();
    }
    QImage barArea() const {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, m_x + kBarX - 4, m_y + kBarY - 2, kBarWidth + 8, kBarHeight + 4)
            .toImage();
    }

    // The bar as the main window lays it out: in the action box at (8, 321), itself at (8, 32),
    // 308 x 17.
    static constexpr int kBarX = 16, kBarY = 353, kBarWidth = 308, kBarHeight = 17;

private:
    QProcess m_program;
    int m_x = -1;
    int m_y = -1;
};

// Open of an archive from outside, in the real program on the X display: from the key that
// confirms the Open dialog (the start of the xdotool that presses it) to the moment the
// progress bar, its last pixel filled, and the margin round it show on the screen exactly as
// after a finished load, learnt first from a finished Open of a smaller archive in a program of
// its own. The whole bar, not one pixel: the dialog over it, closing, can leave a highlighted
// row of the same colour there.
int childOutsideOpen(const QString& learnFrom, const QString& archive, const QString& tag) {
    QImage full;
    {
        OnScreen learn;
        const QImage before = learn.barArea();
        learn.typeIntoOpenDialog(learnFrom);
        // Here a Return that missed may be pressed again, until only the main window is left.
        for (int press = 0; press < 5 && learn.windows() > 1; ++press) {
            runTool(QStringLiteral("xdotool"), {"key", "Return"});
            QThread::msleep(500);
        }
        QThread::msleep(2000);
        full = learn.barArea();
        for (int look = 0; look < 50; ++look) {
            QThread::msleep(200);
            QImage again = learn.barArea();
            if (again == full)
                break;
            full = std::move(again);
        }
        if (full == before)
            throw std::runtime_error("the progress bar did not change on the screen");
    }
    OnScreen shown;
    shown.typeIntoOpenDialog(archive);
    if (shown.barArea() == full)
        throw std::runtime_error("the progress bar looks full before the Open");
    QProcess key;
    QElapsedTimer timer;
    timer.start();
    key.start(QStringLiteral("xdotool"), {"key", "Return"});
    while (shown.barArea() != full) {
        if (timer.elapsed() > 120000)
            throw std::runtime_error("the progress bar never filled on the screen");
        // The X server serves the program's drawing and these looks in turn: a breath between
        // looks keeps them from crowding the drawing out.
        QThread::usleep(200);
    }
    const double took = seconds(timer);
    key.waitForFinished();
    // What xdotool itself takes to start and press a key, for scale.
    QElapsedTimer alone;
    alone.start();
    runTool(QStringLiteral("xdotool"), {"key", "shift"});
    print("open_" + tag + "_outside_s", took);
    print(QStringLiteral("xdotool_key_s"), seconds(alone));
    return 0;
}

// Shows a window and says so once it is on screen: mapped, exposed and painted.
void showAndTell(QWidget& window) {
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) &&
           waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    std::printf("shown\n");
    std::fflush(stdout);
}

int childStartup(const QString& mode, bool stay) {
    // The clock runs in the parent, from the process's start.
    if (mode == QStringLiteral("startup")) {
        TMainForm form;
        showAndTell(form);
        return 0;
    }
    // An empty window of the main window's size, in the middle of the screen as the main window
    // is, so that one look at the screen's middle sees either.
    QWidget window;
    window.resize(341, 409);
    window.move(QGuiApplication::primaryScreen()->geometry().center() - QPoint(170, 204));
    // For reference: the same window with one line of text, the first text costing the load of
    // the system's font configuration.
    if (mode == QStringLiteral("startup-text"))
        new QLabel(QStringLiteral("Quellbrand"), &window);
    showAndTell(window);
    // Seen from outside, the window stays until it is ended.
    return stay ? QCoreApplication::exec() : 0;
}

// Start-up from outside: from the program's start until the row through the middle of the
// screen, where the window comes up, shows the window's first frame as it stays. The first change
// there is the window manager's frame, a border drawn before the program has painted anything;
// the main window is then moved once its frame is known. So the figure ends where the row last
// changed before it stood still, for either program alike, and the first change is printed beside
// it. "startup": the real program; "startup-minimal": the minimal window.
int childOutsideStartup(const QString& mode) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint middle = screen->geometry().center();
    // The row through the middle, as wide as the window: the list in the middle is as black as
    // the bare screen under openbox, the frame round it is not.
    const auto look = [&] {
        return screen->grabWindow(0, middle.x() - 170, middle.y(), 341, 1).toImage();
    };
    const QImage before = look();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    if (mode == QStringLiteral("startup"))
        program.start(QStringLiteral(QUELLBRAND_APP), {});
    else
        program.start(QCoreApplication::applicationFilePath(), {"--child", mode, "stay"});
    QImage shown = look();
    while (shown == before) {
        if (timer.elapsed() > 60000)
            throw std::runtime_error("no window came up in the middle of the screen");
        QThread::usleep(200);
        shown = look();
    }
    const double changed = seconds(timer);
    // Neither window changes by itself once drawn: a row unchanged this long is the one it keeps.
    constexpr qint64 kStillMs = 300;
    double drawn = changed;
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < kStillMs) {
        QThread::usleep(200);
        QImage now = look();
        if (now != shown) {
            drawn = seconds(timer);
            shown = std::move(now);
            still.restart();
        }
    }
    program.terminate();
    if (!program.waitForFinished(10000))
        program.kill();
    program.waitForFinished();
    // Until the window has gone from the screen again.
    QElapsedTimer gone;
    gone.start();
    while (look() != before && gone.elapsed() < 5000)
        QThread::msleep(5);
    const QString name = mode == QStringLiteral("startup") ? QStringLiteral("startup")
                                                           : QStringLiteral("startup_minimal");
    print(name + QStringLiteral("_outside_s"), drawn);
    print(name + QStringLiteral("_first_change_outside_s"), changed);
    return 0;
}

const Table kTables[] = {
    {"1m", 1000000, false},
    {"4m", 4000000, false},
    {"4m_wide", 4000000, true},
    {"10m", 10000000, false},
};

const Table kHundred = {"100m", 100000000, false};

const Table& tableNamed(const QString& tag) {
    for (const Table& table : kTables)
        if (tag == QLatin1String(table.tag))
            return table;
    if (tag == QLatin1String(kHundred.tag))
        return kHundred;
    qFatal("no table %s", qPrintable(tag));
}

int child(const QStringList& args) {
    const QString mode = args.value(0);
    if (mode == "empty")
        return childEmpty();
    if (mode == "open")
        return childOpen(args.value(1), tableNamed(args.value(2)));
    if (mode == "decode")
        return childDecode(args.value(1), tableNamed(args.value(2)));
    if (mode == "plain")
        return childPlainFill(args.value(1));
    if (mode == "extract" || mode == "replace")
        return childCopyCommand(mode, args.value(1), args.value(2), args.value(3));
    if (mode == "outside-startup")
        return childOutsideStartup(args.value(1));
    if (mode == "outside-open")
        return childOutsideOpen(args.value(1), args.value(2), args.value(3));
    if (mode.startsWith("startup"))
        return childStartup(mode, args.value(1) == QStringLiteral("stay"));
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    return 2;
}

class Runner {
public:
    Runner(QString self, QProcessEnvironment window)
        : m_self(std::move(self)), m_window(std::move(window)) {}

    // Runs a child with the window's platform and keeps its name=value lines.
    void run(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(m_window);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(m_self, QStringList{"--child"} + args);
        if (!process.waitForFinished(30 * 60 * 1000) || process.exitCode() != 0)
            throw std::runtime_error("the run '" + args.join(' ').toStdString() + "' failed");
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const auto eq = line.indexOf('=');
            if (eq > 0)
                m_figures[QString::fromUtf8(line.left(eq))].append(line.mid(eq + 1).toDouble());
        }
    }

    // A program other than the bench, timed from outside, as a rate over 1 GiB.
    void timed(const QString& name, const QString& program, const QStringList& args) {
        QElapsedTimer timer;
        timer.start();
        runTool(program, args);
        m_figures[name + "_mib_s"].append(1024 / seconds(timer));
    }

    // Process start to the window on screen, as the parent sees it.
    void startup(const QString& name, const QString& mode, const QProcessEnvironment& environment) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(m_self, {"--child", mode});
        while (process.waitForReadyRead(60000))
            if (process.readAllStandardOutput().contains("shown"))
                break;
        m_figures[name].append(seconds(timer));
        process.waitForFinished();
    }

    double median(const QString& name) const {
        QList<double> values = m_figures.value(name);
        if (values.isEmpty())
            return -1;
        std::sort(values.begin(), values.end());
        const auto n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    bool has(const QString& name) const { return m_figures.contains(name); }
    void set(const QString& name, double value) { m_figures[name] = {value}; }

private:
    QString m_self;
    QProcessEnvironment m_window;
    QMap<QString, QList<double>> m_figures;
};

std::int64_t freeBytes(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return 0;
    return std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
}

// Dirty and under-write-back page cache, in KiB.
std::int64_t unwrittenKiB() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::int64_t value = 0, total = 0;
    std::string unit;
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "Dirty:" || key == "Writeback:")
            total += value;
    }
    return total;
}

// The writes and discards the disks have done, and those under way, summed: it stands still
// when the disks are idle.
std::int64_t diskActivity() {
    std::ifstream stats("/proc/diskstats");
    std::int64_t total = 0;
    for (std::string line; std::getline(stats, line);) {
        std::istringstream fields(line);
        std::string major, minor, name;
        fields >> major >> minor >> name;
        std::vector<std::int64_t> values;
        for (std::int64_t value = 0; fields >> value;)
            values.push_back(value);
        // Writes completed, I/Os under way, discards completed.
        for (const std::size_t field : {4u, 8u, 11u})
            if (field < values.size())
                total += values[field];
    }
    return total;
}

// Fills and frees as much file cache as a copy's new file takes. Under this kind of virtual
// machine, a copy into cache just freed by a deleted file ran up to four times as fast as one
// into memory that lay free for a while (freed anonymous memory did not help). Each floor
// deletes its last output just before it runs, and Extract to a new file does so too, while
// Extract over a file and Replace cannot; so every step starts with cache just freed. The file
// goes before its bytes are written back, so the disk never sees it.
void freshenFileCache(const QString& folder) {
    const QString path = folder + QStringLiteral("/freshen.bin");
    const int fd = openOrDie(path, O_WRONLY | O_CREAT | O_TRUNC);
    const std::vector<char> piece(kPiece, 'f');
    for (std::int64_t done = 0; done < kGiB + kGiB / 4; done += std::int64_t(kPiece))
        writeOrDie(fd, piece.data(), piece.size());
    ::close(fd);
    QFile::remove(path);
}

// Flushes what the disk still has to write and waits until write-back has settled, so that
// the next copy pays for nothing written before it.
void settle(const QString& folder) {
    ::sync();
    QElapsedTimer waited;
    waited.start();
    while (unwrittenKiB() > 16 * 1024 && waited.elapsed() < 20000) {
        QThread::msleep(50);
        ::sync();
    }
    // A large file removed just before (the companion's undo file after its step) has its
    // blocks handed back to the disk for a while after the sync, on a file system mounted
    // with discard: the step after it would pay for them.
    std::int64_t before = diskActivity();
    for (QElapsedTimer idle; waited.elapsed() < 30000;) {
        QThread::msleep(100);
        const std::int64_t now = diskActivity();
        if (now != before || !idle.isValid())
            idle.start();
        else if (idle.elapsed() >= 300)
            break;
        before = now;
    }
    freshenFileCache(folder);
}

// One round of a copy and its floors, each after the write-back has settled, in an order
// that turns with the round so neither side always goes first.
void interleave(const QString& folder, int round, const std::vector<std::function<void()>>& steps) {
    const auto n = steps.size();
    for (std::size_t i = 0; i < n; ++i) {
        settle(folder);
        steps[(i + static_cast<std::size_t>(round)) % n]();
    }
}

// A figure, and the floor a user would compare it with: its ratio is the figure's time over the
// floor's (rates are turned round), so 1 is as fast as the floor and 2 takes twice as long.
struct Row {
    const char* name;
    const char* floor; // empty: none
    const char* what;
};

const Row kRows[] = {
    {"empty_rss_mb", "", "the program with nothing open (MiB)"},
    {"open_1m_s", "decode_1m_s", "Open of 1M entries, click to end of load (s)"},
    {"open_10m_s", "decode_10m_s", "Open of 10M entries, the same (s)"},
    {"open_10m_outside_s", "decode_10m_s", "Open of 10M from outside, key to bar's end (s)"},
    {"xdotool_key_s", "", "xdotool's own start and key press (s)"},
    {"decode_1m_s", "", "floor: read and decode the 1M table (s)"},
    {"decode_10m_s", "", "floor: read and decode the 10M table (s)"},
    {"plain_fill_1m_s", "decode_1m_s", "plain QTreeWidget fill of 1M rows (s)"},
    {"reopen_1m_s", "decode_1m_s", "second Open of the 1M archive (s)"},
    {"open_1m_peak_rss_mb", "", "peak memory, 1M open (MiB)"},
    {"open_4m_peak_rss_mb", "", "peak memory, 4M open, short texts (MiB)"},
    {"open_4m_wide_peak_rss_mb", "", "peak memory, 4M open, longest texts (MiB)"},
    {"open_10m_peak_rss_mb", "", "peak memory, 10M open (MiB)"},
    {"max_dispatch_gap_ms", "", "longest wait between dispatches, 10M (ms)"},
    {"open_100m_s", "decode_100m_s", "Open of 100M entries, click to end of load (s)"},
    {"decode_100m_s", "", "floor: read and decode the 100M table (s)"},
    {"open_100m_peak_rss_mb", "", "peak memory, 100M open (MiB)"},
    {"max_dispatch_gap_100m_ms", "", "longest wait between dispatches, 100M (ms)"},
    {"scroll_end_ms", "", "scroll to the end of the 10M list (ms)"},
    {"select_end_ms", "", "select its last row (ms)"},
    {"extract_1g_cold_mib_s", "cp_1g_cold_mib_s",
     "Extract 1 GiB to a new file, cold, / cp (MiB/s)"},
    {"extract_1g_cold_mib_s", "dd_1g_cold_mib_s", "the same / dd (MiB/s)"},
    {"extract_1g_mib_s", "cp_1g_mib_s", "Extract 1 GiB to a new file, warm, / cp (MiB/s)"},
    {"extract_1g_mib_s", "dd_1g_mib_s", "the same / dd (MiB/s)"},
    {"extract_1g_over_existing_mib_s", "dd_1g_fsync_mib_s",
     "Extract over a file, synced, / dd conv=fsync (MiB/s)"},
    {"replace_1g_mib_s", "dd_aside_and_over_fsync_1g_mib_s",
     "Replace 1 GiB / dd aside, dd conv=notrunc,fsync (MiB/s)"},
    {"replace_1g_mib_s", "dd_over_fsync_1g_mib_s", "the same / dd conv=notrunc,fsync (MiB/s)"},
    {"replace_1g_mib_s", "dd_over_1g_mib_s", "the same / dd conv=notrunc (MiB/s)"},
    {"cli_replace_1g_mib_s", "replace_1g_mib_s", "quellbrand-cli replace 1 GiB / Replace (MiB/s)"},
    {"cli_replace_1g_mib_s", "dd_over_fsync_1g_mib_s", "the same / dd conv=notrunc,fsync (MiB/s)"},
    {"cli_replace_1g_mib_s", "dd_aside_and_over_fsync_1g_mib_s",
     "the same / dd aside, dd conv=notrunc,fsync (MiB/s)"},
    {"cli_replace_1g_mib_s", "dd_over_1g_mib_s", "the same / dd conv=notrunc (MiB/s)"},
    {"cp_1g_cold_mib_s", "", "floor: cp of the archive, cold (MiB/s)"},
    {"dd_1g_cold_mib_s", "", "floor: dd of the entry, cold (MiB/s)"},
    {"cp_1g_mib_s", "", "floor: cp of the archive, warm (MiB/s)"},
    {"dd_1g_mib_s", "", "floor: dd of the entry, warm (MiB/s)"},
    {"dd_1g_fsync_mib_s", "", "floor: dd of the entry, conv=fsync (MiB/s)"},
    {"dd_aside_and_over_fsync_1g_mib_s", "", "floor: dd aside, dd conv=notrunc,fsync (MiB/s)"},
    {"dd_over_fsync_1g_mib_s", "", "floor: dd conv=notrunc,fsync (MiB/s)"},
    {"dd_over_1g_mib_s", "", "floor: dd conv=notrunc (MiB/s)"},
    {"extract_1g_rss_growth_mb", "", "memory growth during Extract (MiB)"},
    {"replace_1g_rss_growth_mb", "", "memory growth during Replace (MiB)"},
    {"startup_s", "startup_minimal_s", "start to main window shown, X11 (s)"},
    {"startup_minimal_s", "", "the same, minimal Qt window (s)"},
    {"startup_outside_s", "startup_minimal_outside_s",
     "start to first frame on screen, from outside, X11 (s)"},
    {"startup_minimal_outside_s", "", "the same, minimal Qt window (s)"},
    {"startup_first_change_outside_s", "startup_minimal_first_change_outside_s",
     "start to the window manager's frame, from outside (s)"},
    {"startup_minimal_first_change_outside_s", "", "the same, minimal Qt window (s)"},
    {"startup_offscreen_s", "startup_minimal_offscreen_s",
     "start to main window shown, offscreen (s)"},
    {"startup_minimal_offscreen_s", "", "the same, minimal Qt window (s)"},
    {"startup_minimal_text_offscreen_s", "startup_minimal_offscreen_s",
     "the same with one line of text (s)"},
};

// A target: figure / against must stay at most (or, for rates, at least) limit.
struct Target {
    const char* name;
    const char* figure;
    const char* against; // empty: the figure itself is compared with limit
    double limit;
    bool atLeast;
    const char* what;
};

const Target kTargets[] = {
    {"open_10m_s", "open_10m_s", "", 0.6, false, "Open of 10M, s"},
    {"open_10m_vs_decode", "open_10m_s", "decode_10m_s", 1.5, false, "Open / decode floor, 10M"},
    {"open_10m_vs_1m", "open_10m_s", "open_1m_s", 11, false, "Open 10M / Open 1M"},
    {"open_10m_bytes_per_entry", "", "", 32, false, "10M peak above empty, bytes an entry"},
    {"wide_vs_short_rss", "open_4m_wide_peak_rss_mb", "open_4m_peak_rss_mb", 1.05, false,
     "4M peak, long / short texts"},
    {"scroll_end_ms", "scroll_end_ms", "", 20, false, "scroll to the end, ms"},
    {"select_end_ms", "select_end_ms", "", 20, false, "select the last row, ms"},
    {"max_dispatch_gap_ms", "max_dispatch_gap_ms", "", 50, false, "longest dispatch gap, ms"},
    {"open_100m_vs_decode", "open_100m_s", "decode_100m_s", 1.5, false,
     "Open / decode floor, 100M"},
    {"open_100m_bytes_per_entry", "", "", 22, false, "100M peak above empty, bytes an entry"},
    {"max_dispatch_gap_100m_ms", "max_dispatch_gap_100m_ms", "", 50, false,
     "longest dispatch gap, 100M, ms"},
    {"open_10m_outside_vs_decode", "open_10m_outside_s", "decode_10m_s", 1.5, false,
     "Open from outside / decode floor, 10M"},
    {"extract_cold_vs_cp", "extract_1g_cold_mib_s", "cp_1g_cold_mib_s", 0.9, true,
     "Extract / cp, cold, speed"},
    {"extract_vs_cp", "extract_1g_mib_s", "cp_1g_mib_s", 0.9, true, "Extract / cp, warm, speed"},
    {"extract_over_vs_dd_fsync", "extract_1g_over_existing_mib_s", "dd_1g_fsync_mib_s", 0.9, true,
     "Extract over a file / dd fsync, speed"},
    {"replace_vs_floor", "replace_1g_mib_s", "dd_aside_and_over_fsync_1g_mib_s", 0.9, true,
     "Replace / dd aside+over fsync, speed"},
    {"cli_replace_vs_window", "replace_1g_mib_s", "cli_replace_1g_mib_s", 1.1, false,
     "cli replace / Replace, time"},
    {"cli_replace_vs_dd", "dd_over_fsync_1g_mib_s", "cli_replace_1g_mib_s", 2.2, false,
     "cli replace / dd conv=notrunc,fsync, time"},
    {"startup_vs_minimal", "startup_s", "startup_minimal_s", 1.2, false,
     "start-up / minimal window, X11"},
    {"startup_outside_vs_minimal", "startup_outside_s", "startup_minimal_outside_s", 1.05, false,
     "start-up / minimal window, from outside"},
};

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        try {
            return child(app.arguments().mid(2));
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs =
        std::max(1, args.contains("--runs") ? args.value(args.indexOf("--runs") + 1).toInt() : 5);
    const QString base =
        args.contains("--folder") ? args.value(args.indexOf("--folder") + 1) : QDir::tempPath();
    const QString only = args.contains("--only") ? args.value(args.indexOf("--only") + 1) : "";
    const auto part = [&](const char* name) { return only.isEmpty() || only == name; };
    QTemporaryDir folder(base + QStringLiteral("/quellbrand-bench-XXXXXX"));
    if (!folder.isValid())
        qFatal("cannot make a folder in %s", qPrintable(base));

    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const bool onX = !qEnvironmentVariableIsEmpty("DISPLAY");
    QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
    x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    std::printf("the window runs %s\n",
                onX ? qPrintable("on the X display " + qEnvironmentVariable("DISPLAY"))
                    : "offscreen (no DISPLAY): start-up is measured offscreen only");
    Runner runner(QCoreApplication::applicationFilePath(), onX ? x11 : offscreen);
    // Open from outside drives the real program and its dialog with xdotool under a window
    // manager, as a person would.
    const bool outside = onX && [] {
        QProcess probe;
        probe.start(QStringLiteral("xdotool"), {"version"});
        return probe.waitForFinished() && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }();
    if (onX && !outside)
        std::printf("Open from outside skipped: xdotool is not installed\n");
    // A failed child ends the bench; the folder and its files go with it.
    try {

        QMap<QString, QString> archives;
        if (part("tables")) {
            std::printf("making the tables in %s\n", qPrintable(folder.path()));
            std::fflush(stdout);
            for (const Table& table : kTables)
                archives[QLatin1String(table.tag)] = tableArchive(folder.path(), table);
        }
        for (int i = 0; i < runs && part("tables"); ++i) {
            runner.run({"empty"});
            for (const Table& table : kTables) {
                const QString tag = QLatin1String(table.tag);
                if (tag.startsWith(QLatin1String("4m")))
                    runner.run({"open", archives[tag], tag});
            }
            // Open and its floor in turns, each after the same freshening: memory freed moments
            // before fills faster than memory left free for a while, and a floor run right after
            // the Open of the same table would get what that Open freed.
            for (const QString& tag : {QStringLiteral("1m"), QStringLiteral("10m")}) {
                std::vector<std::function<void()>> steps{
                    [&] {
                        runner.run({"open", archives[tag], tag});
                    },
                    [&] {
                        runner.run({"decode", archives[tag], tag});
                    }};
                if (outside && tag == QStringLiteral("10m"))
                    steps.push_back([&] {
                        // Driving a dialog from outside can miss; the rest of the bench stands.
                        try {
                            runner.run({"outside-open", archives[QStringLiteral("1m")],
                                        archives[tag], tag});
                        } catch (const std::exception& failure) {
                            std::printf("Open from outside: %s\n", failure.what());
                        }
                    });
                interleave(folder.path(), i, steps);
            }
            runner.run({"plain", archives[QStringLiteral("1m")]});
        }
        for (const QString& archive : archives)
            QFile::remove(archive);

        for (int i = 0; i < kStartupRuns && part("startup"); ++i) {
            if (onX) {
                runner.startup("startup_s", "startup", x11);
                runner.startup("startup_minimal_s", "startup-minimal", x11);
            }
            if (outside) {
                runner.run({"outside-startup", "startup"});
                runner.run({"outside-startup", "startup-minimal"});
            }
            runner.startup("startup_offscreen_s", "startup", offscreen);
            runner.startup("startup_minimal_offscreen_s", "startup-minimal", offscreen);
            runner.startup("startup_minimal_text_offscreen_s", "startup-text", offscreen);
        }

        // The archive, its replacement, the extracted file, a floor's copy, the bytes each Replace
        // keeps aside, and room to spare.
        const bool room = freeBytes(folder.path()) > 7 * kGiB;
        if (part("copies") && room) {
            std::printf("making 1 GiB files\n");
            std::fflush(stdout);
            const QString archive = gibEntryArchive(folder.path());
            const QString replacement = folder.path() + QStringLiteral("/replacement.bin");
            writeLargeFile(replacement, kGiB, {}, 2);
            const QString target = folder.path() + QStringLiteral("/extracted.bin");
            const QString floorCopy = folder.path() + QStringLiteral("/floor.bin");
            const QString aside = folder.path() + QStringLiteral("/aside.bin");
            const QString undo = archive + QStringLiteral(".undo");
            const auto fresh = [](const QString& path) { QFile::remove(path); };
            const QString entryBytes = QStringLiteral("count=%1").arg(kGiB);
            const QString entryAt = QStringLiteral("skip=%1").arg(kGibEntryOffset);
            // dd copies the entry exactly, 1 MiB at a time through memory; cp copies the whole
            // archive, 40 bytes more, as cp does it (by the kernel's copy, whole files lying
            // alike). Both read the file Extract reads: under a virtual machine, what the host
            // still holds of a file decides much of a cold read.
            const auto ddOut = [&](const QString& to, const char* conv) {
                QStringList line{
                    "if=" + archive, "of=" + to, "bs=1M",      "iflag=skip_bytes,count_bytes",
                    entryAt,         entryBytes, "status=none"};
                if (*conv)
                    line << QStringLiteral("conv=%1").arg(QLatin1String(conv));
                return line;
            };
            const QStringList ddOver{"if=" + replacement,
                                     "of=" + archive,
                                     "bs=1M",
                                     "oflag=seek_bytes",
                                     QStringLiteral("seek=%1").arg(kGibEntryOffset),
                                     "conv=notrunc",
                                     "status=none"};
            const auto ddOverSynced = [&] {
                QStringList line = ddOver;
                line.replaceInStrings(QStringLiteral("conv=notrunc"),
                                      QStringLiteral("conv=notrunc,fsync"));
                return line;
            }();
            const QString dd = QStringLiteral("dd");
            // Cold: the file a step reads, written back and dropped from the cache; warm: read
            // once just before.
            const auto cache = [](const QString& path, bool cold) {
                const int fd = openOrDie(path, O_RDONLY);
                if (cold) {
                    ::fdatasync(fd);
                    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                } else {
                    std::vector<char> piece(kPiece);
                    while (::read(fd, piece.data(), piece.size()) > 0) {
                    }
                }
                ::close(fd);
            };
            for (int round = 0; round < runs; ++round) {
                for (const bool cold : {true, false}) {
                    const QString state = QLatin1String(cold ? "_cold" : "");
                    interleave(folder.path(), round,
                               {[&] {
                                    fresh(target);
                                    cache(archive, cold);
                                    runner.run({"extract", archive, target, "extract_1g" + state});
                                },
                                [&] {
                                    fresh(floorCopy);
                                    cache(archive, cold);
                                    runner.timed("cp_1g" + state, "cp", {archive, floorCopy});
                                },
                                [&] {
                                    fresh(floorCopy);
                                    cache(archive, cold);
                                    runner.timed("dd_1g" + state, dd, ddOut(floorCopy, ""));
                                }});
                }
                interleave(
                    folder.path(), round,
                    {[&] {
                         if (!QFile::exists(target))
                             writeLargeFile(target, kGiB, {}, 3);
                         runner.run({"extract", archive, target, "extract_1g_over_existing"});
                     },
                     [&] {
                         fresh(floorCopy);
                         runner.timed("dd_1g_fsync", dd, ddOut(floorCopy, "fsync"));
                     }});
                interleave(folder.path(), round,
                           {[&] {
                                runner.run({"replace", archive, replacement, "replace_1g"});
                            },
                            [&] {
                                // The old bytes aside once, then the overwrite, synced.
                                fresh(aside);
                                runner.timed("dd_aside_and_over_fsync_1g", QStringLiteral("sh"),
                                             QStringList{"-c",
                                                         "dd \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" "
                                                         "\"$6\" \"$7\" && shift 7 && dd \"$@\"",
                                                         "sh"} +
                                                 ddOut(aside, "") + ddOverSynced);
                            },
                            [&] { runner.timed("dd_over_1g", dd, ddOver); },
                            [&] { runner.timed("dd_over_fsync_1g", dd, ddOverSynced); },
                            [&] {
                                fresh(undo);
                                runner.timed("cli_replace_1g", QStringLiteral(QUELLBRAND_CLI),
                                             {"replace", archive, "large.bin", replacement});
                                fresh(undo);
                            }});
            }
        } else if (part("copies")) {
            std::printf("skipped the 1 GiB cases: less than 7 GiB free in %s\n",
                        qPrintable(folder.path()));
        }

        // A hundred million entries: the 2 GB table, the empty window, and Open with its floor
        // in turns. Only when asked for by name.
        if (only == QStringLiteral("hundred")) {
            if (freeBytes(folder.path()) > 5 * kGiB) {
                std::printf("making the 100M table in %s\n", qPrintable(folder.path()));
                std::fflush(stdout);
                const QString archive = sparseTableArchive(folder.path(), kHundred);
                const QString tag = QLatin1String(kHundred.tag);
                for (int i = 0; i < runs; ++i) {
                    runner.run({"empty"});
                    interleave(folder.path(), i,
                               {[&] {
                                    runner.run({"open", archive, tag});
                                },
                                [&] {
                                    runner.run({"decode", archive, tag});
                                }});
                }
                QFile::remove(archive);
            } else {
                std::printf("skipped the 100M case: less than 5 GiB free in %s\n",
                            qPrintable(folder.path()));
            }
        }

        // The targets, as ratios where a floor exists.
        const double empty = runner.median(QStringLiteral("empty_rss_mb"));
        for (const Table& table : {tableNamed(QStringLiteral("10m")), kHundred}) {
            const QString tag = QLatin1String(table.tag);
            if (runner.has("open_" + tag + "_peak_rss_mb") && empty > 0)
                runner.set("open_" + tag + "_bytes_per_entry",
                           (runner.median("open_" + tag + "_peak_rss_mb") - empty) * 1024 * 1024 /
                               table.count);
        }
        for (const Target& target : kTargets) {
            if (!*target.against || !runner.has(QLatin1String(target.figure)) ||
                !runner.has(QLatin1String(target.against)))
                continue;
            runner.set(QLatin1String(target.name),
                       runner.median(QLatin1String(target.figure)) /
                           runner.median(QLatin1String(target.against)));
        }

        // Rates turn round, so that every ratio is a time over the floor's time.
        const auto ratio = [&](const Row& row) {
            const double value = runner.median(QLatin1String(row.name));
            const double floor = runner.median(QLatin1String(row.floor));
            return QLatin1String(row.name).endsWith(QLatin1String("_mib_s")) ? floor / value
                                                                             : value / floor;
        };
        std::printf("\nmedians of %d runs (start-up: %d); x floor: the figure's time over the "
                    "floor's\n%-56s %10s %10s %8s\n",
                    runs, kStartupRuns, "figure", "value", "floor", "x floor");
        for (const Row& row : kRows) {
            if (!runner.has(QLatin1String(row.name)))
                continue;
            std::printf("%-56s %10.4f", row.what, runner.median(QLatin1String(row.name)));
            if (*row.floor && runner.has(QLatin1String(row.floor)))
                std::printf(" %10.4f %8.3f", runner.median(QLatin1String(row.floor)), ratio(row));
            std::printf("\n");
        }
        std::printf("\n%-40s %10s %8s %5s\n", "target", "value", "limit", "met");
        for (const Target& target : kTargets) {
            if (!runner.has(QLatin1String(target.name)))
                continue;
            const double value = runner.median(QLatin1String(target.name));
            const bool met = target.atLeast ? value >= target.limit : value <= target.limit;
            std::printf("%-40s %10.4f %s%7.2f %5s\n", target.what, value,
                        target.atLeast ? ">" : "<", target.limit, met ? "yes" : "NO");
        }
        std::printf("\n");
        QStringList printed;
        for (const Row& row : kRows) {
            const QString name = QLatin1String(row.name);
            if (runner.has(name) && !printed.contains(name)) {
                print(name, runner.median(name));
                printed << name;
            }
        }
        for (const Row& row : kRows)
            if (*row.floor && runner.has(QLatin1String(row.name)) &&
                runner.has(QLatin1String(row.floor)))
                print(QLatin1String(row.name) + "_x_" + QLatin1String(row.floor), ratio(row));
        for (const Target& target : kTargets)
            if (runner.has(QLatin1String(target.name)) &&
                std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& row) {
                    return std::strcmp(row.name, target.name) == 0;
                }) == std::end(kRows))
                print(QLatin1String(target.name), runner.median(QLatin1String(target.name)));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
