// quellbrand-cli's figures: the real executable on archives of ten million and of a hundred
// thousand entries, against reading the table in-process and against a plain loop of
// open/write/close. Each figure is the median of several runs, printed as name=value lines.
//
//   quellbrand-cli-bench [--runs N] [--folder DIR] [--cli PATH]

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

// count entries named "e0000001.dat"...; each holds entrySize bytes, the data in table order.
// changeEvery > 0 alters the first byte of every such entry, for a second version to compare.
void writeArchive(const std::string& path, std::int32_t count, std::int32_t entrySize,
                  std::int32_t changeEvery = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> piece;
    qb::appendHeader(piece, count);
    std::int64_t offset = qb::kHeaderSize + qb::kRecordSize * std::int64_t{count};
    char name[16];
    for (std::int32_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "e%07d.dat", i + 1);
        qb::appendRecord(piece, name, static_cast<std::int32_t>(offset), entrySize);
        offset += entrySize;
        if (piece.size() > (1 << 20)) {
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
            piece.clear();
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        for (std::int32_t k = 0; k < entrySize; ++k)
            piece.push_back(static_cast<std::uint8_t>(i + k));
        if (changeEvery > 0 && i % changeEvery == 0 && entrySize > 0)
            piece[piece.size() - std::size_t(entrySize)] ^= 0xFF;
        if (piece.size() > (1 << 20)) {
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
            piece.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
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

} // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    const std::string cli = option(argc, argv, "--cli", QUELLBRAND_CLI);
    std::string base = option(argc, argv, "--folder", fs::temp_directory_path().string());
    std::string folder = base + "/quellbrand-cli-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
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
    try {
        const std::string ten = folder + "/ten-million.CDF";
        const std::string tenChanged = folder + "/ten-million-changed.CDF";
        const std::string files = folder + "/hundred-thousand.CDF";
        std::printf("making archives of %d and %d entries in %s\n", kTenMillion, kFiles,
                    folder.c_str());
        writeArchive(ten, kTenMillion, 1);
        writeArchive(tenChanged, kTenMillion, 1, 1000);
        writeArchive(files, kFiles, kFileSize);
        run({cli, "list", ten}); // the archive in the page cache for every figure alike
        for (int i = 0; i < runs; ++i) {
            figures["decode_10m_s"].push_back(decode(ten));
            const Result list = expect(run({cli, "list", ten}), 0, "list");
            figures["cli_list_10m_s"].push_back(list.seconds);
            figures["cli_list_10m_rss_mb"].push_back(list.peakMiB);
            figures["cli_verify_10m_s"].push_back(
                expect(run({cli, "verify", ten}), 0, "verify").seconds);
            figures["cli_diff_10m_s"].push_back(
                expect(run({cli, "diff", ten, tenChanged}), 1, "diff").seconds);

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
    fs::remove_all(folder);
    std::printf("medians of %d runs\n", runs);
    for (const char* name :
         {"decode_10m_s", "cli_list_10m_s", "cli_list_10m_rss_mb", "cli_verify_10m_s",
          "cli_diff_10m_s", "cli_extract_100k_files_s", "file_write_floor_100k_s"})
        if (!figures[name].empty())
            std::printf("%s=%.4f\n", name, median(figures[name]));
    return failures ? 1 : 0;
}
