// Quellbrand's benchmark for the window on Windows: the real TMainForm on the Win32 backend
// against the floors it is measured by, run under Wine (make windows-bench) or on Windows.
//
// As the Linux bench does, each measurement runs in a child process of its own (this program
// again, with --child), in turns with its floor, several times; the medians are printed as a
// table with each figure's floor and ratio, the targets, and every figure as a name=value line.
//
//   quellbrand-bench-windows [--runs N] [--folder DIR]

#include "app/Main.h"
#include "app/start_up.h"
#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "toolkit/application.h"
#include "toolkit/dialog_script.h"

#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kEntries = 10000000;
constexpr std::size_t kPiece = 1024 * 1024;
constexpr int kStartupRuns = 15;
constexpr UINT kProbe = WM_APP + 7;

// The performance counter runs on one clock for every process of the machine (under Wine, the
// system's monotonic clock), so a child's reading can be set against its parent's.
std::int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double tickSeconds(std::int64_t span) {
    static const double perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(span) / perSecond;
}

void print(const std::string& name, double value) {
    std::printf("%s=%.4f\n", name.c_str(), value);
    std::fflush(stdout);
}

// The process's peaks so far, in MiB: its working set and its private bytes.
struct Memory {
    double workingSet;
    double privateBytes;
};
Memory peakMemory() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
    constexpr double kMiB = 1024.0 * 1024.0;
    return {static_cast<double>(counters.PeakWorkingSetSize) / kMiB,
            static_cast<double>(counters.PeakPagefileUsage) / kMiB};
}

// A header and table only: Open never reads the entries' data.
void writeTable(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> bytes;
    qb::appendHeader(bytes, kEntries);
    for (std::int32_t i = 0; i < kEntries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "e%d", i);
        qb::appendRecord(bytes, name, i % 1000, i % 10);
        if (bytes.size() >= kPiece) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.u8string());
}

// The program as it starts (main.cpp), its failures ending the child instead of showing a
// report no one would answer.
void startApplication() {
    Application().initialize(nullptr);
    setUpApplication();
    Application().setExceptionHandler([](const std::exception& failure) {
        std::fprintf(stderr, "failure: %s\n", failure.what());
        std::exit(1);
    });
}

// Dispatches until nothing waits: no message, and no window left to paint.
void dispatchUntilIdle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Every dispatch of waiting messages hands this window the probe message a second thread keeps
// posting, one at a time; the longest time between two of them is the longest time the window
// did not answer.
class DispatchProbe {
public:
    DispatchProbe() {
        WNDCLASSW type{};
        type.lpfnWndProc = &DispatchProbe::proc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"QuellbrandBenchProbe";
        RegisterClassW(&type);
        m_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   type.hInstance, nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_last = ticks();
        m_poster = std::thread([this] {
            while (!m_stop) {
                if (!m_posted.exchange(true))
                    PostMessageW(m_window, kProbe, 0, 0);
                Sleep(1);
            }
        });
    }
    ~DispatchProbe() {
        stop();
        DestroyWindow(m_window);
    }
    DispatchProbe(const DispatchProbe&) = delete;
    DispatchProbe& operator=(const DispatchProbe&) = delete;

    void stop() {
        m_stop = true;
        if (m_poster.joinable())
            m_poster.join();
    }
    double longestMs() const { return tickSeconds(m_longest) * 1000; }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* probe = reinterpret_cast<DispatchProbe*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != kProbe || !probe)
            return DefWindowProcW(window, message, w, l);
        const std::int64_t now = ticks();
        probe->m_longest = std::max(probe->m_longest, now - probe->m_last);
        probe->m_last = now;
        probe->m_posted = false;
        return 0;
    }

    HWND m_window = nullptr;
    std::thread m_poster;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_posted{false};
    std::int64_t m_last = 0;
    std::int64_t m_longest = 0;
};

// The main window shown and painted, as a user first sees it.
struct Bench {
    TMainForm form;
    Bench() {
        form.show();
        dispatchUntilIdle();
    }
};

int childEmpty() {
    startApplication();
    Bench bench;
    const Memory peak = peakMemory();
    print("empty_peak_ws_mb", peak.workingSet);
    print("empty_peak_private_mb", peak.privateBytes);
    return 0;
}

int childOpen(const std::string& archive) {
    startApplication();
    Bench bench;
    DispatchProbe probe;
    DialogScript::answer(archive);
    const std::int64_t start = ticks();
    SendMessageW(bench.form.Button1->handle(), BM_CLICK, 0, 0);
    bench.form.ListView1->handOverRows();
    dispatchUntilIdle();
    const double open = tickSeconds(ticks() - start);
    probe.stop();
    const Memory peak = peakMemory();
    const auto listed = SendMessageW(bench.form.ListView1->handle(), LVM_GETITEMCOUNT, 0, 0);
    const auto bar = SendMessageW(bench.form.ProgressBar1->handle(), PBM_GETPOS, 0, 0);
    if (listed != kEntries || bar != kEntries) {
        std::fprintf(stderr, "listed %lld rows, the bar at %lld\n", static_cast<long long>(listed),
                     static_cast<long long>(bar));
        return 1;
    }
    print("open_10m_s", open);
    print("open_10m_peak_ws_mb", peak.workingSet);
    print("open_10m_peak_private_mb", peak.privateBytes);
    print("max_dispatch_gap_ms", probe.longestMs());
    return 0;
}

// The floor of Open: the table read in 1 MiB pieces and its records decoded into a vector in a
// tight loop, nothing else.
int childDecode(const std::string& archive) {
    const std::int64_t start = ticks();
    HANDLE file = CreateFileW(tkwin::wide(archive).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + archive);
    std::vector<std::uint8_t> piece(kPiece / qb::kRecordSize * qb::kRecordSize);
    DWORD got = 0;
    if (!ReadFile(file, piece.data(), qb::kHeaderSize, &got, nullptr) || got != qb::kHeaderSize)
        throw std::runtime_error("cannot read the header");
    const std::int32_t count = qb::decodeInt32(piece.data() + 12);
    std::vector<qb::EntryRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    while (records.size() < static_cast<std::size_t>(count)) {
        if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) ||
            got < qb::kRecordSize)
            break;
        for (const std::uint8_t* r = piece.data(); r + qb::kRecordSize <= piece.data() + got;
             r += qb::kRecordSize) {
            qb::EntryRecord& record = records.emplace_back();
            std::copy(r, r + qb::kNameSize, record.name.begin());
            record.offset = qb::decodeInt32(r + 12);
            record.size = qb::decodeInt32(r + 16);
        }
    }
    CloseHandle(file);
    print("decode_10m_s", tickSeconds(ticks() - start));
    return records.size() == static_cast<std::size_t>(kEntries) ? 0 : 1;
}

// Start-up as main.cpp does it, to the end of the first painting of the window and its
// controls; the parent holds the clock from the process's start. The same measure as the
// minimal window's (minimal_window.cpp).
int childStartup(std::int64_t entered) {
    startApplication();
    TMainForm& form = Application().createForm<TMainForm>();
    form.show();
    dispatchUntilIdle();
    const std::int64_t painted = ticks();
    print("painted_at", static_cast<double>(painted));
    print("startup_inside_s", tickSeconds(painted - entered));
    Application().finish();
    return 0;
}

using Figures = std::map<std::string, std::vector<double>>;

std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

// Runs a program with its standard output read back; keeps its name=value lines, and gives
// the counter's reading just before the program was started.
std::int64_t runChild(const std::wstring& program, const std::vector<std::wstring>& args,
                      Figures& figures, std::map<std::string, double>* last = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("cannot make a pipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = quoted(program);
    for (const std::wstring& arg : args)
        line += L" " + quoted(arg);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = writeEnd;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const std::int64_t started = ticks();
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &process))
        throw std::runtime_error("cannot start " + tkwin::utf8(line));
    CloseHandle(writeEnd);
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (exitCode != 0)
        throw std::runtime_error("the run " + tkwin::utf8(line) + " failed");
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string row = output.substr(at, end - at);
        const std::size_t eq = row.find('=');
        if (eq != std::string::npos && eq > 0) {
            const double value = std::strtod(row.c_str() + eq + 1, nullptr);
            if (last)
                (*last)[row.substr(0, eq)] = value;
            else
                figures[row.substr(0, eq)].push_back(value);
        }
        at = end + 1;
    }
    return started;
}

double median(const Figures& figures, const std::string& name) {
    const auto found = figures.find(name);
    if (found == figures.end() || found->second.empty())
        return -1;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure and the floor a user would compare it with; its ratio is the figure over the floor.
struct Row {
    const char* name;
    const char* floor; // empty: none
    const char* what;
};

const Row kRows[] = {
    {"empty_peak_ws_mb", "", "the program with nothing open, peak working set (MiB)"},
    {"empty_peak_private_mb", "", "the same, peak private bytes (MiB)"},
    {"open_10m_s", "decode_10m_s", "Open of 10M entries, click to end of load (s)"},
    {"decode_10m_s", "", "floor: read and decode the 10M table (s)"},
    {"open_10m_peak_ws_mb", "", "peak working set, 10M open (MiB)"},
    {"open_10m_peak_private_mb", "", "peak private bytes, 10M open (MiB)"},
    {"max_dispatch_gap_ms", "", "longest wait between dispatches, 10M (ms)"},
    {"startup_s", "startup_minimal_s", "process start to first paint done (s)"},
    {"startup_minimal_s", "", "the same, minimal window of one CreateWindowExW (s)"},
    {"startup_inside_s", "startup_minimal_inside_s", "from main() to first paint done (s)"},
    {"startup_minimal_inside_s", "", "the same, minimal window (s)"},
};

// A target: the figure (over against, where one is named) must stay at most limit.
struct Target {
    const char* name;
    const char* figure;
    const char* against;
    double limit;
    const char* what;
};

const Target kTargets[] = {
    {"open_10m_vs_decode", "open_10m_s", "decode_10m_s", 1.5, "Open / decode floor, 10M"},
    {"open_10m_ws_bytes_per_entry", "", "", 32, "10M peak working set above empty, B/entry"},
    {"open_10m_private_bytes_per_entry", "", "", 32, "10M peak private above empty, B/entry"},
    {"max_dispatch_gap_ms", "max_dispatch_gap_ms", "", 50, "longest dispatch gap, ms"},
    {"startup_vs_minimal", "startup_s", "startup_minimal_s", 1.2, "start-up / minimal window"},
};

std::vector<std::wstring> arguments() {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out(list, list + count);
    LocalFree(list);
    return out;
}

int child(const std::vector<std::wstring>& args, std::int64_t entered) {
    const std::string mode = tkwin::utf8(args.at(2));
    const std::string archive = args.size() > 3 ? tkwin::utf8(args[3]) : std::string();
    if (mode == "empty")
        return childEmpty();
    if (mode == "open")
        return childOpen(archive);
    if (mode == "decode")
        return childDecode(archive);
    if (mode == "startup")
        return childStartup(entered);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}

} // namespace

int main() {
    const std::int64_t entered = ticks();
    const std::vector<std::wstring> args = arguments();
    try {
        if (args.size() > 2 && args[1] == L"--child")
            return child(args, entered);
        int runs = 5;
        fs::path base = fs::temp_directory_path();
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == L"--runs")
                runs = std::max(1, std::stoi(args[i + 1]));
            else if (args[i] == L"--folder")
                base = args[i + 1];
        }
        const std::wstring self = args.at(0);
        const std::wstring minimal =
            (fs::path(self).parent_path() / L"quellbrand-bench-minimal-window.exe").wstring();
        const fs::path folder =
            base / ("quellbrand-bench-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder);
        struct Remove {
            fs::path folder;
            ~Remove() {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } remove{folder};

        std::printf("making the 10M table in %s\n", folder.u8string().c_str());
        std::fflush(stdout);
        const fs::path table = folder / L"10m.CDF";
        writeTable(table);

        Figures figures;
        for (int round = 0; round < runs; ++round) {
            runChild(self, {L"--child", L"empty"}, figures);
            // Open and its floor in turns, each first every other round.
            const std::vector<std::wstring> open{L"--child", L"open", table.wstring()};
            const std::vector<std::wstring> decode{L"--child", L"decode", table.wstring()};
            runChild(self, round % 2 ? decode : open, figures);
            runChild(self, round % 2 ? open : decode, figures);
        }
        // Process start to first paint, from the parent's reading before the start to the
        // child's after its painting.
        for (int round = 0; round < kStartupRuns; ++round) {
            for (const bool real : {round % 2 == 0, round % 2 != 0}) {
                std::map<std::string, double> said;
                const std::int64_t started =
                    real ? runChild(self, {L"--child", L"startup"}, figures, &said)
                         : runChild(minimal, {}, figures, &said);
                const std::string name = real ? "startup" : "startup_minimal";
                figures[name + "_s"].push_back(
                    tickSeconds(static_cast<std::int64_t>(said.at("painted_at")) - started));
                figures[name + "_inside_s"].push_back(said.at("startup_inside_s"));
            }
        }

        const auto perEntry = [&](const char* peak, const char* empty) {
            return (median(figures, peak) - median(figures, empty)) * 1024 * 1024 / kEntries;
        };
        figures["open_10m_ws_bytes_per_entry"] = {
            perEntry("open_10m_peak_ws_mb", "empty_peak_ws_mb")};
        figures["open_10m_private_bytes_per_entry"] = {
            perEntry("open_10m_peak_private_mb", "empty_peak_private_mb")};
        for (const Target& target : kTargets)
            if (*target.against)
                figures[target.name] = {median(figures, target.figure) /
                                        median(figures, target.against)};

        std::printf("\nmedians of %d runs (start-up: %d); x floor: the figure over the floor\n"
                    "%-56s %10s %10s %8s\n",
                    runs, kStartupRuns, "figure", "value", "floor", "x floor");
        for (const Row& row : kRows) {
            std::printf("%-56s %10.4f", row.what, median(figures, row.name));
            if (*row.floor)
                std::printf(" %10.4f %8.3f", median(figures, row.floor),
                            median(figures, row.name) / median(figures, row.floor));
            std::printf("\n");
        }
        std::printf("\n%-44s %10s %8s %5s\n", "target", "value", "limit", "met");
        for (const Target& target : kTargets) {
            const double value = median(figures, target.name);
            std::printf("%-44s %10.4f <%7.2f %5s\n", target.what, value, target.limit,
                        value <= target.limit ? "yes" : "NO");
        }
        std::printf("\n");
        for (const Row& row : kRows)
            print(row.name, median(figures, row.name));
        for (const Target& target : kTargets)
            if (target.name != std::string(target.figure))
                print(target.name, median(figures, target.name));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
