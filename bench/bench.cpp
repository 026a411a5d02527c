// Quellbrand's benchmark: the real window, headless, against the floors it is measured by.
//
// Each measurement runs in a child process of its own, so one figure's memory never shows in
// another's; every child is run several times and the medians are printed, as a table and then
// as name=value lines.
//
//   QT_QPA_PLATFORM=offscreen quellbrand-bench [--runs N] [--folder DIR]

#include "app/Main.h"
#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "archive/checked_file.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int32_t kEntries = 1000000;
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void print(const char* name, double value) {
    std::printf("%s=%.4f\n", name, value);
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

void writeLargeFile(const QString& path, std::int64_t size, const QByteArray& head,
                    std::uint32_t seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(head);
    std::vector<std::uint32_t> piece(1024 * 1024 / 4);
    std::int64_t left = size;
    while (left > 0) {
        for (auto& word : piece)
            word = seed = seed * 1664525u + 1013904223u;
        const auto n = std::min<std::int64_t>(left, std::int64_t(piece.size() * 4));
        file.write(reinterpret_cast<const char*>(piece.data()), n);
        left -= n;
    }
}

QString millionEntryArchive(const QString& folder) {
    const QString path = folder + QStringLiteral("/million.CDF");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(20 + 20 * std::size_t(kEntries) + 4096);
    qb::appendHeader(bytes, kEntries);
    const std::int32_t data = 20 + 20 * kEntries;
    for (std::int32_t i = 0; i < kEntries; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "entry%07d", i);
        qb::appendRecord(bytes, name, data + i % 4096, i % 97);
    }
    bytes.resize(bytes.size() + 4096, 0x5a);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString gibEntryArchive(const QString& folder) {
    const QString path = folder + QStringLiteral("/gib.CDF");
    std::vector<std::uint8_t> head;
    qb::appendHeader(head, 1);
    qb::appendRecord(head, "large.bin", 40, std::int32_t(kGiB));
    writeLargeFile(path, kGiB, QByteArray(reinterpret_cast<const char*>(head.data()), 40), 1);
    return path;
}

// A shown main window whose dialogs the bench answers.
struct Bench {
    TMainForm form;
    Bench() {
        Application().setTitle(QStringLiteral("Quellbrand"));
        Application().setExceptionHandler([](const std::exception& failure) {
            std::fprintf(stderr, "failure: %s\n", failure.what());
            std::exit(1);
        });
        form.show();
        QCoreApplication::processEvents();
    }
    double click(TButton* button, const QString& answer) {
        DialogScript::answer(answer);
        QElapsedTimer timer;
        timer.start();
        button->click();
        form.ListView1->handOverRows();
        QCoreApplication::processEvents();
        return seconds(timer);
    }
};

int childOpen(const QString& archive) {
    Bench bench;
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
    if (bench.form.ListView1->count() != kEntries)
        qFatal("listed %d rows", bench.form.ListView1->count());

    QElapsedTimer timer;
    timer.start();
    bench.form.ListView1->scrollToBottom();
    QCoreApplication::processEvents();
    const double scroll = seconds(timer);
    timer.restart();
    bench.form.ListView1->selectRow(kEntries - 1);
    QCoreApplication::processEvents();
    const double select = seconds(timer);
    if (bench.form.NameEdit->text() != QStringLiteral("entry0999999"))
        qFatal("the last row did not reach the fields");

    const double reopen = bench.click(bench.form.Button1, archive);
    print("open_1m_s", open);
    print("open_1m_peak_rss_mb", peak);
    print("max_dispatch_gap_ms", static_cast<double>(longestGap) / 1e6);
    print("reopen_1m_s", reopen);
    print("scroll_end_ms", scroll * 1000);
    print("select_end_ms", select * 1000);
    return 0;
}

std::vector<qb::EntryRecord> decode(const QString& archive) {
    qb::CheckedFile file;
    file.bind(archive.toStdString());
    file.open();
    const qb::ArchiveHeader header = qb::readArchiveHeader(file);
    std::vector<qb::EntryRecord> records;
    records.reserve(std::size_t(header.count));
    for (std::int32_t i = 0; i < header.count; ++i)
        records.push_back(qb::readEntryRecord(file));
    return records;
}

int childDecode(const QString& archive) {
    QElapsedTimer timer;
    timer.start();
    const auto records = decode(archive);
    print("decode_1m_s", seconds(timer));
    return records.size() == std::size_t(kEntries) ? 0 : 1;
}

int childPlainFill(const QString& archive) {
    const auto records = decode(archive);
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
    print("plain_fill_1m_s", seconds(timer));
    return 0;
}

// Runs one command on the selected entry, printing its rate and how far the resident memory rose
// above what it was before.
double copyCommand(Bench& bench, TButton* button, const QString& answer, const char* rate,
                   const char* growth) {
    const double before = residentMiB("VmRSS:");
    resetPeak();
    const double took = bench.click(button, answer);
    print(rate, 1024 / took);
    print(growth, residentMiB("VmHWM:") - before);
    return took;
}

int childExtract(const QString& archive, const QString& target) {
    Bench bench;
    bench.click(bench.form.Button1, archive);
    bench.form.ListView1->selectRow(0);
    copyCommand(bench, bench.form.Button2, target, "extract_1g_mib_s", "extract_rss_growth_mb");
    // Over an existing file the new bytes reach the disk before they replace it.
    const double over = bench.click(bench.form.Button2, target);
    print("extract_1g_over_existing_mib_s", 1024 / over);
    return QFileInfo(target).size() == kGiB ? 0 : 1;
}

int childReplace(const QString& archive, const QString& replacement) {
    Bench bench;
    bench.click(bench.form.Button1, archive);
    bench.form.ListView1->selectRow(0);
    copyCommand(bench, bench.form.Button3, replacement, "replace_1g_mib_s",
                "replace_rss_growth_mb");
    return bench.form.ArchiveFile.isOpen() ? 1 : 0;
}

// The floor: the same bytes between two files, 1 MiB reads and writes and nothing else.
int childFloor(const QString& source, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    std::FILE* in = std::fopen(QFile::encodeName(source).constData(), "rb");
    std::FILE* out = std::fopen(QFile::encodeName(target).constData(), "wb");
    if (!in || !out)
        return 1;
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::vector<char> piece(1024 * 1024);
    std::fseek(in, 40, SEEK_SET);
    std::int64_t left = kGiB;
    while (left > 0) {
        const auto n = std::fread(piece.data(), 1, piece.size(), in);
        if (n == 0 || std::fwrite(piece.data(), 1, n, out) != n)
            return 1;
        left -= std::int64_t(n);
    }
    std::fclose(in);
    std::fclose(out);
    print("copy_floor_mib_s", 1024 / seconds(timer));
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

int childStartup(const QString& mode) {
    // The clock runs in the parent, from the process's start.
    if (mode == QStringLiteral("startup")) {
        TMainForm form;
        showAndTell(form);
        return 0;
    }
    // An empty window of the main window's size.
    QWidget window;
    window.resize(341, 409);
    // For reference: the same window with one line of text, the first text costing the load of
    // the system's font configuration.
    if (mode == QStringLiteral("startup-text"))
        new QLabel(QStringLiteral("Quellbrand"), &window);
    showAndTell(window);
    return 0;
}

int child(const QStringList& args) {
    const QString mode = args.value(0);
    if (mode == "open")
        return childOpen(args.value(1));
    if (mode == "decode")
        return childDecode(args.value(1));
    if (mode == "plain")
        return childPlainFill(args.value(1));
    if (mode == "extract")
        return childExtract(args.value(1), args.value(2));
    if (mode == "replace")
        return childReplace(args.value(1), args.value(2));
    if (mode == "floor")
        return childFloor(args.value(1), args.value(2));
    if (mode.startsWith("startup"))
        return childStartup(mode);
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    return 2;
}

class Runner {
public:
    explicit Runner(QString self) : m_self(std::move(self)) {}

    // Runs a child and keeps its name=value lines.
    void run(const QStringList& args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(m_self, QStringList{"--child"} + args);
        if (!process.waitForFinished(30 * 60 * 1000) || process.exitCode() != 0)
            qFatal("the %s run failed", qPrintable(args.value(0)));
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const auto eq = line.indexOf('=');
            if (eq > 0)
                m_figures[QString::fromUtf8(line.left(eq))].append(line.mid(eq + 1).toDouble());
        }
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
        return values[values.size() / 2];
    }
    bool has(const QString& name) const { return m_figures.contains(name); }

private:
    QString m_self;
    QMap<QString, QList<double>> m_figures;
};

// A private X server, so start-up is measured to a real window on a real display.
class XServer {
public:
    XServer() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        for (int n = 150; n < 200 && m_display.isEmpty(); ++n)
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                m_display = QStringLiteral(":%1").arg(n);
        if (m_display.isEmpty())
            return;
        m_server.start(QStringLiteral("Xvfb"),
                       {m_display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X") + m_display.mid(1);
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(socket) && waited.elapsed() < 10000)
            QThread::msleep(20);
        if (!QFile::exists(socket))
            m_display.clear();
    }
    ~XServer() {
        m_server.terminate();
        m_server.waitForFinished();
    }
    bool running() const { return !m_display.isEmpty(); }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

private:
    QString m_display;
    QProcess m_server;
};

std::int64_t freeBytes(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return 0;
    return std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return child(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs =
        std::max(1, args.contains("--runs") ? args.value(args.indexOf("--runs") + 1).toInt() : 3);
    const QString base =
        args.contains("--folder") ? args.value(args.indexOf("--folder") + 1) : QDir::tempPath();
    QTemporaryDir folder(base + QStringLiteral("/quellbrand-bench-XXXXXX"));
    if (!folder.isValid())
        qFatal("cannot make a folder in %s", qPrintable(base));
    Runner runner(QCoreApplication::applicationFilePath());

    XServer display;
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!display.running())
        std::printf("no Xvfb: start-up is measured offscreen only\n");
    std::printf("making a %d-entry archive in %s\n", kEntries, qPrintable(folder.path()));
    const QString million = millionEntryArchive(folder.path());
    for (int i = 0; i < runs; ++i) {
        runner.run({"open", million});
        runner.run({"plain", million});
        runner.run({"decode", million});
        if (display.running()) {
            runner.startup("startup_s", "startup", display.environment());
            runner.startup("startup_minimal_s", "startup-minimal", display.environment());
        }
        runner.startup("startup_offscreen_s", "startup", offscreen);
        runner.startup("startup_minimal_offscreen_s", "startup-minimal", offscreen);
        runner.startup("startup_minimal_text_offscreen_s", "startup-text", offscreen);
    }

    const bool room = freeBytes(folder.path()) > 4 * kGiB + kGiB / 2;
    if (room) {
        std::printf("making 1 GiB files\n");
        const QString archive = gibEntryArchive(folder.path());
        const QString replacement = folder.path() + QStringLiteral("/replacement.bin");
        writeLargeFile(replacement, kGiB, QByteArray(), 2);
        const QString target = folder.path() + QStringLiteral("/extracted.bin");
        const QString floorCopy = folder.path() + QStringLiteral("/floor.bin");
        // Each copy starts with nothing left for the disk to write, so none of them pays for
        // the files written before it. The first copy after the files were made can still run
        // slow, whichever it is: the medians of several runs are the figures.
        for (int i = 0; i < runs; ++i) {
            QFile::remove(target);
            ::sync();
            runner.run({"extract", archive, target});
            ::sync();
            runner.run({"replace", archive, replacement});
            QFile::remove(floorCopy);
            ::sync();
            runner.run({"floor", archive, floorCopy});
        }
    } else {
        std::printf("skipped the 1 GiB cases: less than 4.5 GiB free in %s\n",
                    qPrintable(folder.path()));
    }

    struct Row {
        const char* name;
        const char* what;
    };
    const Row rows[] = {
        {"open_1m_s", "Open of 1M entries, click to end of load (s)"},
        {"plain_fill_1m_s", "plain QTreeWidget fill of 1M rows (s)"},
        {"decode_1m_s", "decoding the 1M table, no window (s)"},
        {"open_1m_peak_rss_mb", "peak resident memory, 1M open (MiB)"},
        {"max_dispatch_gap_ms", "longest wait between dispatches (ms)"},
        {"reopen_1m_s", "second Open of the 1M archive (s)"},
        {"scroll_end_ms", "scroll to the end of the 1M list (ms)"},
        {"select_end_ms", "select the last row (ms)"},
        {"extract_1g_mib_s", "Extract of a 1 GiB entry (MiB/s)"},
        {"extract_1g_over_existing_mib_s", "the same over an existing file, synced (MiB/s)"},
        {"replace_1g_mib_s", "Replace of a 1 GiB entry (MiB/s)"},
        {"copy_floor_mib_s", "plain 1 MiB copy of the same bytes (MiB/s)"},
        {"extract_rss_growth_mb", "memory growth during Extract (MiB)"},
        {"replace_rss_growth_mb", "memory growth during Replace (MiB)"},
        {"startup_s", "start to main window shown, X11 (s)"},
        {"startup_minimal_s", "the same, minimal Qt window (s)"},
        {"startup_offscreen_s", "start to main window shown, offscreen (s)"},
        {"startup_minimal_offscreen_s", "the same, minimal Qt window (s)"},
        {"startup_minimal_text_offscreen_s", "the same with one line of text (s)"},
    };
    std::printf("\nmedians of %d runs\n%-48s %12s\n", runs, "figure", "value");
    for (const Row& row : rows)
        if (runner.has(row.name))
            std::printf("%-48s %12.4f\n", row.what, runner.median(row.name));
    std::printf("\n");
    for (const Row& row : rows)
        if (runner.has(row.name))
            print(row.name, runner.median(row.name));
    return 0;
}
