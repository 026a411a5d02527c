// quellbrand-cli's figures: the real executable on archives of ten million and of a hundred
// thousand entries, against reading the table in-process and against a plain loop of
// open/write/close. Each figure is the median of several runs, printed as name=value lines.
//
// The ten-million archives are made as an updated game archive is: names in no order in the
// table and the data in another order again; a pair in table order is timed beside them.
//
//   quellbrand-cli-bench [--runs N] [--folder DIR] [--keep] [--only PARTS] [--cli PATH]

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kTenMillion = 10000000;
constexpr std::int32_t kFiles = 100000;
constexpr std::int32_t kFileSize = 1024;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One entry of a made archive: named "e0000001.dat"... (or "n..." for one added by an
// update), its bytes count up from its number, the first one flipped when changed.
struct Made {
    char prefix = 'e';
    std::int32_t number = 0;
    std::int32_t size = 1;
    bool changed = false;
};

// The entries in table order; their data laid out in dataOrder (positions in table), so that
// the offsets need not rise with the table.
void writeArchive(const std::string& path, const std::vector<Made>& table,
                  const std::vector<std::uint32_t>& dataOrder) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> piece;
    const auto spill = [&] {
        if (piece.size() > (1 << 20)) {
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
            piece.clear();
        }
    };
    const auto count = static_cast<std::int32_t>(table.size());
    std::vector<std::int32_t> offsets(table.size());
    std::int64_t offset = qb::kHeaderSize + qb::kRecordSize * std::int64_t{count};
    for (const std::uint32_t at : dataOrder) {
        offsets[at] = static_cast<std::int32_t>(offset);
        offset += table[at].size;
    }
    qb::appendHeader(piece, count);
    char name[16];
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::snprintf(name, sizeof name, "%c%07d.dat", table[i].prefix, table[i].number);
        qb::appendRecord(piece, name, offsets[i], table[i].size);
        spill();
    }
    for (const std::uint32_t at : dataOrder) {
        const Made& entry = table[at];
        for (std::int32_t k = 0; k < entry.size; ++k)
            piece.push_back(static_cast<std::uint8_t>(entry.number + k));
        if (entry.changed && entry.size > 0)
            piece[piece.size() - std::size_t(entry.size)] ^= 0xFF;
        spill();
    }
    out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint32_t> inOrder(std::size_t n) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    return order;
}

// An archive and an update of it, as a game's archives are: the table's names in no order and
// the data in yet another. The update drops an early entry (so the tables differ from near
// the start), changes every 1000th entry's bytes, grows every 10,000th by a byte with its new
// data appended at the end, and adds 1000 entries at the end of the table.
void writeShuffledPair(const std::string& older, const std::string& newer, std::int32_t count) {
    std::mt19937 random(13);
    std::vector<Made> table(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        table[std::size_t(i)].number = i + 1;
    std::shuffle(table.begin(), table.end(), random);
    std::vector<std::uint32_t> dataOrder = inOrder(table.size());
    std::shuffle(dataOrder.begin(), dataOrder.end(), random);
    writeArchive(older, table, dataOrder);

    std::vector<std::uint32_t> rank(table.size());
    for (std::size_t k = 0; k < dataOrder.size(); ++k)
        rank[dataOrder[k]] = static_cast<std::uint32_t>(k);
    std::vector<Made> updated;
    std::vector<std::uint32_t> updatedRank, grown;
    updated.reserve(table.size() + 1000);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i == 100)
            continue;
        Made entry = table[i];
        entry.changed = i % 1000 == 7;
        if (i % 10000 == 3) {
            entry.size = 2;
            grown.push_back(static_cast<std::uint32_t>(updated.size()));
        } else {
            updatedRank.push_back(static_cast<std::uint32_t>(updated.size()));
        }
        updated.push_back(entry);
    }
    // The data of the unchanged places keeps its old order; the grown and added go last.
    std::sort(updatedRank.begin(), updatedRank.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto from = [&](std::uint32_t u) { return u < 100 ? u : u + 1; };
        return rank[from(a)] < rank[from(b)];
    });
    for (std::int32_t k = 0; k < 1000; ++k) {
        grown.push_back(static_cast<std::uint32_t>(updated.size()));
        updated.push_back(Made{'n', k + 1, 1, false});
    }
    updatedRank.insert(updatedRank.end(), grown.begin(), grown.end());
    writeArchive(newer, updated, updatedRank);
}

// The same pair with names and data in table order; the update changes every 1000th entry.
void writeOrderedPair(const std::string& older, const std::string& newer, std::int32_t count) {
    std::vector<Made> table(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        table[std::size_t(i)].number = i + 1;
    writeArchive(older, table, inOrder(table.size()));
    for (std::size_t i = 0; i < table.size(); i += 1000)
        table[i].changed = true;
    writeArchive(newer, table, inOrder(table.size()));
}

struct Result {
    double seconds = 0;
    double peakMiB = 0;
    int code = -1;
};

// Runs the program with standard output to /dev/null; its wall time and peak resident memory.
Result run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    Result result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.seconds = since(start);
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Reading and decoding the table as the commands do, with nothing written.
double decode(const std::string& path) {
    const auto start = Clock::now();
    qb::CheckedFile archive;
    archive.bind(path);
    archive.openForReading();
    qb::TableReader reader(archive);
    qb::EntryRecord record;
    std::int64_t sum = 0;
    while (reader.next(record))
        sum += record.size + record.name[0];
    const double took = since(start);
    if (sum == 0)
        std::printf("empty table\n");
    return took;
}

// The floor for extract: the same files written from memory by open/write/close.
double writeFloor(const std::string& folder, std::int32_t files, std::int32_t size) {
    std::vector<char> data(static_cast<std::size_t>(size), 'x');
    char name[32];
    const auto start = Clock::now();
    for (std::int32_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/e%07d.dat", i + 1);
        const int fd =
            ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size()) ||
            ::close(fd) != 0)
            throw std::runtime_error("floor: cannot write in " + folder);
    }
    return since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string option(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (flag(argc, argv, "--help")) {
        std::printf("usage: quellbrand-cli-bench [--runs N] [--folder DIR] [--keep] "
                    "[--only list,verify,diff,extract] [--cli PATH]\n"
                    "  --keep  make the archives in DIR itself, leave them there and use them\n"
                    "          again next time instead of making them anew\n");
        return 0;
    }
    const int runs = std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    const std::string cli = option(argc, argv, "--cli", QUELLBRAND_CLI);
    const bool keep = flag(argc, argv, "--keep");
    const std::string only = "," + option(argc, argv, "--only", "list,verify,diff,extract") + ",";
    const auto wanted = [&](const char* part) {
        return only.find("," + std::string(part) + ",") != std::string::npos;
    };
    std::string base = option(argc, argv, "--folder", fs::temp_directory_path().string());
    std::string folder = base + "/quellbrand-cli-bench-XXXXXX";
    if (keep) {
        folder = base;
    } else if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
        return 2;
    }
    std::map<std::string, std::vector<double>> figures;
    int failures = 0;
    const auto expect = [&](const Result& result, int code, const char* what) {
        if (result.code != code) {
            std::fprintf(stderr, "%s ended with %d, not %d\n", what, result.code, code);
            ++failures;
        }
        return result;
    };
    const auto timed = [&](const std::string& figure, const std::vector<std::string>& args,
                           int code) {
        const Result result = expect(run(args), code, figure.c_str());
        figures[figure + "_s"].push_back(result.seconds);
        figures[figure + "_rss_mb"].push_back(result.peakMiB);
    };
    try {
        const std::string ten = folder + "/ten-million-shuffled.CDF";
        const std::string tenChanged = folder + "/ten-million-shuffled-updated.CDF";
        const std::string tenOrdered = folder + "/ten-million-in-order.CDF";
        const std::string tenOrderedChanged = folder + "/ten-million-in-order-updated.CDF";
        const std::string files = folder + "/hundred-thousand.CDF";
        const auto missing = [&](const std::string& path) { return !keep || !fs::exists(path); };
        std::printf("making archives of %d and %d entries in %s\n", kTenMillion, kFiles,
                    folder.c_str());
        // Made in a child process: a spawned program's peak memory, as the kernel counts it,
        // starts from the peak of the process that spawned it.
        const pid_t maker = ::fork();
        if (maker == 0) {
            try {
                if (missing(ten) || missing(tenChanged))
                    writeShuffledPair(ten, tenChanged, kTenMillion);
                if (missing(tenOrdered) || missing(tenOrderedChanged))
                    writeOrderedPair(tenOrdered, tenOrderedChanged, kTenMillion);
                if (missing(files)) {
                    std::vector<Made> table(static_cast<std::size_t>(kFiles));
                    for (std::int32_t i = 0; i < kFiles; ++i)
                        table[std::size_t(i)] = Made{'e', i + 1, kFileSize, false};
                    writeArchive(files, table, inOrder(table.size()));
                }
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "%s\n", failure.what());
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        if (maker < 0 || ::waitpid(maker, &status, 0) != maker || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            throw std::runtime_error("cannot make the archives in " + folder);
        // Every archive in the page cache for every figure alike.
        for (const std::string& path : {ten, tenChanged, tenOrdered, tenOrderedChanged})
            run({cli, "list", path});
        for (int i = 0; i < runs; ++i) {
            figures["decode_10m_s"].push_back(decode(ten));
            if (wanted("list"))
                timed("cli_list_10m", {cli, "list", ten}, 0);
            if (wanted("verify")) {
                timed("cli_verify_10m", {cli, "verify", ten}, 0);
                timed("cli_verify_10m_in_order", {cli, "verify", tenOrdered}, 0);
            }
            if (wanted("diff")) {
                timed("cli_diff_10m", {cli, "diff", ten, tenChanged}, 1);
                timed("cli_diff_10m_in_order", {cli, "diff", tenOrdered, tenOrderedChanged}, 1);
            }
            if (!wanted("extract"))
                continue;
            const std::string out = folder + "/out";
            const std::string floor = folder + "/floor";
            fs::remove_all(out);
            fs::remove_all(floor);
            fs::create_directory(out);
            fs::create_directory(floor);
            ::sync();
            figures["cli_extract_100k_files_s"].push_back(
                expect(run({cli, "extract", files, "--all", "-o", out}), 0, "extract").seconds);
            ::sync();
            figures["file_write_floor_100k_s"].push_back(writeFloor(floor, kFiles, kFileSize));
            fs::remove_all(out);
            fs::remove_all(floor);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        ++failures;
    }
    if (!keep)
        fs::remove_all(folder);
    std::printf("medians of %d runs; the 10M archives' tables and data are shuffled unless "
                "\"in_order\"\n",
                runs);
    std::map<std::string, double> medians;
    for (const auto& [name, values] : figures) {
        medians[name] = median(values);
        std::printf("%s=%.4f\n", name.c_str(), medians[name]);
    }
    // The targets are ratios to the decode floor of the same run, which the machine's load moves
    // as it moves the rest.
    const double floor = medians["decode_10m_s"];
    std::printf("\n%-34s %8s %8s  met\n", "target", "value", "limit");
    const auto target = [&](const char* what, double value, double limit) {
        std::printf("%-34s %8.3f %8.3f  %s\n", what, value, limit, value < limit ? "yes" : "NO");
    };
    for (const char* name : {"cli_list_10m_s", "cli_verify_10m_s", "cli_verify_10m_in_order_s",
                             "cli_diff_10m_s", "cli_diff_10m_in_order_s"}) {
        if (!medians.count(name) || floor <= 0)
            continue;
        const std::string what = std::string(name) + " / decode";
        target(what.c_str(), medians[name] / floor,
               std::strcmp(name, "cli_list_10m_s") == 0 ? 3.0 : 10.0);
    }
    if (medians.count("cli_list_10m_rss_mb"))
        target("cli_list_10m_rss_mb", medians["cli_list_10m_rss_mb"], 50.0);
    if (medians.count("cli_extract_100k_files_s") && medians["file_write_floor_100k_s"] > 0)
        target("extract / its write floor",
               medians["cli_extract_100k_files_s"] / medians["file_write_floor_100k_s"], 1.5);
    return failures ? 1 : 0;
}
