// quellbrand-cli's figures: the real executable on archives of ten million, of a million and of
// a hundred thousand entries, against reading the table in-process and against a plain loop of
// open/write/close. Each figure is the median of several runs, printed as name=value lines.
//
// The ten-million archives are made as an updated game archive is: names in no order in the
// table and the data in another order again; a pair in table order is timed beside them.
//
// The hundred-million part ("hundred", only when asked for by name) makes two archives of 2 GB
// tables whose data regions are holes, and removes them at the end.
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
constexpr std::int32_t kMillionFiles = 1000000;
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

// count entries of size bytes each, in table order, their data a hole: the archive takes the
// table's room on the disk and reads as zeros.
void writeSparseFiles(const std::string& path, std::int32_t count, std::int32_t size) {
    std::vector<std::uint8_t> table;
    qb::appendHeader(table, count);
    char name[16];
    std::int64_t offset = qb::kHeaderSize + qb::kRecordSize * std::int64_t{count};
    for (std::int32_t i = 0; i < count; ++i, offset += size) {
        std::snprintf(name, sizeof name, "e%07d.dat", i + 1);
        qb::appendRecord(table, name, static_cast<std::int32_t>(offset), size);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    fs::resize_file(path, std::uintmax_t(offset));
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

constexpr std::int32_t kHundredMillion = 100000000;
// The address space each command of the hundred-million part may take: one that needs more stops
// there, as a missed target, rather than push a shared machine into running out of memory. It
// lies above diff's target (48 bytes an entry of both archives, 9.6 GB) with room for stacks.
constexpr rlim_t kHundredAddressSpace = rlim_t{12} << 30;

void writeAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("cannot write " + path);
        done += std::size_t(n);
    }
}

// An archive of count entries named "00000000.dat" up, each one byte of a data region that is
// left a hole, so that only the header and table take room on the disk. Its update drops the
// 101st entry, adds 1000 named "n0000001.dat" up at the end, and turns every 10,000th entry's
// byte from 0 to 0xFF.
void writeSparseArchive(const std::string& path, std::int32_t count, bool update) {
    if (count > kHundredMillion)
        throw std::runtime_error("names of eight digits number at most a hundred million");
    const std::int64_t total = update ? std::int64_t{count} - 1 + 1000 : count;
    const std::int64_t dataStart = qb::kHeaderSize + qb::kRecordSize * total;
    if (dataStart + total > qb::kLargestArchive)
        throw std::runtime_error("no room for the data of " + path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot make " + path);
    std::vector<std::uint8_t> piece;
    qb::appendHeader(piece, static_cast<std::int32_t>(total));
    std::int64_t at = dataStart;
    std::vector<std::int64_t> changed;
    char name[16];
    const auto add = [&] {
        qb::appendRecord(piece, name, static_cast<std::int32_t>(at++), 1);
        if (piece.size() > (1 << 20)) {
            writeAll(fd, piece, path);
            piece.clear();
        }
    };
    for (std::int32_t i = 0; i < count; ++i) {
        if (update && i == 100)
            continue;
        if (update && i % 10000 == 7)
            changed.push_back(at);
        std::snprintf(name, sizeof name, "%08d.dat", i);
        add();
    }
    for (std::int32_t k = 0; update && k < 1000; ++k) {
        std::snprintf(name, sizeof name, "n%07d.dat", k + 1);
        add();
    }
    writeAll(fd, piece, path);
    const std::uint8_t turned = 0xFF;
    bool written = ::ftruncate(fd, at) == 0;
    for (const std::int64_t byte : changed)
        written = written && ::pwrite(fd, &turned, 1, byte) == 1;
    if (::close(fd) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

struct Result {
    double seconds = 0;
    double peakMiB = 0;
    int code = -1;
};

// Runs the program (looked up in PATH if need be) with standard output to a file; its wall time
// and peak resident memory.
Result run(const std::vector<std::string>& args, const char* output = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = Clock::now();
    pid_t pid = 0;
    Result result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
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

// The floor for list, run as a process of its own: the table read in 1 MiB pieces and written
// out line by line as list writes it for names of plain letters and sizes and offsets from 0
// up, with nothing else done.
int printTable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t header[qb::kHeaderSize];
    if (fd < 0 || ::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header))
        return 2;
    const std::int64_t count = qb::decodeInt32(header + 12);
    int width = 1;
    for (std::int64_t n = count; n >= 10; n /= 10)
        ++width;
    // Every line is as long as the next: spaces, then the digits written from the right.
    const auto lineLength = std::size_t(width) + 1 + qb::kNameSize + 1 + 11 + 1 + 11 + 1;
    const auto right = [](char* end, std::int64_t value) {
        do {
            *--end = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
    };
    std::string head(std::size_t(width - 1), ' ');
    head += "# Name                Size      Offset\n";
    if (::write(1, head.data(), head.size()) != ssize_t(head.size()))
        return 2;
    constexpr std::size_t kRecords = (1 << 20) / qb::kRecordSize;
    std::vector<std::uint8_t> piece(kRecords * qb::kRecordSize);
    std::vector<char> out(kRecords * lineLength);
    std::int64_t at = qb::kHeaderSize, index = 0;
    while (index < count) {
        const ssize_t got = ::pread(fd, piece.data(), piece.size(), at);
        if (got < ssize_t(qb::kRecordSize))
            break;
        at += got;
        char* line = out.data();
        for (const std::uint8_t* r = piece.data();
             r + qb::kRecordSize <= piece.data() + got && index < count; r += qb::kRecordSize) {
            std::memset(line, ' ', lineLength - 1);
            right(line + width, ++index);
            const auto name = static_cast<std::size_t>(std::find(r, r + qb::kNameSize, 0) - r);
            std::memcpy(line + width + 1, r, name);
            char* size = line + width + 1 + qb::kNameSize + 1 + 11;
            right(size, qb::decodeInt32(r + 16));
            right(size + 12, qb::decodeInt32(r + 12));
            line[lineLength - 1] = '\n';
            line += lineLength;
        }
        const auto n = static_cast<std::size_t>(line - out.data());
        if (::write(1, out.data(), n) != ssize_t(n))
            return 2;
    }
    ::close(fd);
    return 0;
}

// The list floor is only a floor if it writes what list writes: checked on archive.
bool floorWritesWhatListWrites(const std::string& cli, const std::string& self,
                               const std::string& archive, const std::string& folder) {
    const std::string listed = folder + "/listed.txt", printed = folder + "/printed.txt";
    run({cli, "list", archive}, listed.c_str());
    run({self, "--print-table", archive}, printed.c_str());
    std::ifstream a(listed), b(printed);
    const std::string left{std::istreambuf_iterator<char>(a), {}},
        right{std::istreambuf_iterator<char>(b), {}};
    fs::remove(listed);
    fs::remove(printed);
    if (!left.empty() && left == right)
        return true;
    std::fprintf(stderr, "the list floor does not write what list writes\n");
    return false;
}

// A hundred million entries, as a process of its own each: list and its floor in turns, and
// the peak memory of verify and diff, to be set against the same commands on empty archives.
// Each command runs with its address space bounded.
void hundredMillion(const std::string& cli, const std::string& self, const std::string& folder,
                    int runs, std::map<std::string, std::vector<double>>& figures, int& failures) {
    const std::string older = folder + "/hundred-million.CDF";
    const std::string newer = folder + "/hundred-million-updated.CDF";
    const std::string small = folder + "/hundred-million-small.CDF";
    const std::string empty = folder + "/hundred-million-empty.CDF";
    // Removed however the part ends, --keep or not: 4 GB is too much to leave lying.
    struct RemovedAtEnd {
        std::vector<std::string> paths;
        ~RemovedAtEnd() {
            std::error_code ignored;
            for (const std::string& path : paths)
                fs::remove(path, ignored);
        }
    } removed{{older, newer, small, empty}};
    std::printf("making two archives of %d entries in %s\n", kHundredMillion, folder.c_str());
    std::fflush(stdout);
    writeSparseArchive(older, kHundredMillion, false);
    writeSparseArchive(newer, kHundredMillion, true);
    writeSparseArchive(small, 1000, false);
    writeSparseArchive(empty, 0, false);
    ::sync();
    // The floor writes what list writes for these names too.
    if (!floorWritesWhatListWrites(cli, self, small, folder))
        ++failures;

    struct rlimit before {};
    ::getrlimit(RLIMIT_AS, &before);
    struct rlimit bounded = before;
    bounded.rlim_cur = std::min(before.rlim_max, kHundredAddressSpace);
    ::setrlimit(RLIMIT_AS, &bounded);
    // A command that did not end as expected (one stopped at the bound among them) is counted,
    // so that its memory does not pass for a met target.
    const auto timed = [&](const std::string& figure, const std::vector<std::string>& args,
                           int code) {
        const Result result = run(args);
        figures[figure + "_s"].push_back(result.seconds);
        figures[figure + "_rss_mb"].push_back(result.peakMiB);
        if (result.code != code) {
            std::fprintf(stderr, "%s ended with %d, not %d\n", figure.c_str(), result.code, code);
            figures[figure + "_failed"].push_back(1);
            ++failures;
        }
    };
    for (int i = 0; i < runs; ++i) {
        timed("cli_verify_empty", {cli, "verify", empty}, 0);
        timed("cli_diff_empty", {cli, "diff", empty, empty}, 0);
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + i) % 2 == 0)
                timed("cli_list_100m", {cli, "list", older}, 0);
            else
                timed("print_floor_100m", {self, "--print-table", older}, 0);
        }
        timed("cli_verify_100m", {cli, "verify", older}, 0);
        timed("cli_diff_100m", {cli, "diff", older, newer}, 1);
    }
    ::setrlimit(RLIMIT_AS, &before);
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
    if (argc == 3 && std::strcmp(argv[1], "--print-table") == 0)
        return printTable(argv[2]);
    // The write loop as a process of its own, as the commands it is the floor of are.
    if (argc == 5 && std::strcmp(argv[1], "--write-files") == 0) {
        writeFloor(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        return 0;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (flag(argc, argv, "--help")) {
        std::printf("usage: quellbrand-cli-bench [--runs N] [--folder DIR] [--keep] "
                    "[--only list,verify,diff,extract,hundred] [--cli PATH]\n"
                    "  --keep  make the archives in DIR itself, leave them there and use them\n"
                    "          again next time instead of making them anew\n"
                    "  --only  list,verify,diff,extract unless told; hundred, a hundred million\n"
                    "          entries (4 GB of tables, made and removed), runs only when named;\n"
                    "          extract-100k or extract-1m, one of extract's two cases alone\n");
        return 0;
    }
    const int runs = std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    const std::string cli = option(argc, argv, "--cli", QUELLBRAND_CLI);
    const bool keep = flag(argc, argv, "--keep");
    const std::string only = "," + option(argc, argv, "--only", "list,verify,diff,extract") + ",";
    const auto wanted = [&](const char* part) {
        return only.find("," + std::string(part) + ",") != std::string::npos;
    };
    const bool extract100k = wanted("extract") || wanted("extract-100k");
    const bool extract1m = wanted("extract") || wanted("extract-1m");
    // The ten-million archives, for all but extract.
    const bool tenMillion = wanted("list") || wanted("verify") || wanted("diff");
    const bool tens = tenMillion || extract100k || extract1m;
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
        const std::string millionFiles = folder + "/million-files.CDF";
        if (wanted("hundred"))
            hundredMillion(cli, self, folder, runs, figures, failures);
        // The program's own peak, from which verify's and diff's memory per entry is counted.
        const std::string empty = folder + "/empty.CDF";
        if (wanted("verify") || wanted("diff"))
            writeArchive(empty, {}, {});
        const auto missing = [&](const std::string& path) {
            return tens && (!keep || !fs::exists(path));
        };
        if (tenMillion)
            std::printf("making archives of %d, %d and %d entries in %s\n", kTenMillion, kFiles,
                        kMillionFiles, folder.c_str());
        else if (tens)
            std::printf("making archives of %d and %d entries in %s\n", kFiles, kMillionFiles,
                        folder.c_str());
        // Made in a child process: a spawned program's peak memory, as the kernel counts it,
        // starts from the peak of the process that spawned it.
        const pid_t maker = ::fork();
        if (maker == 0) {
            try {
                if (tenMillion && (missing(ten) || missing(tenChanged)))
                    writeShuffledPair(ten, tenChanged, kTenMillion);
                if (tenMillion && (missing(tenOrdered) || missing(tenOrderedChanged)))
                    writeOrderedPair(tenOrdered, tenOrderedChanged, kTenMillion);
                if (missing(files)) {
                    std::vector<Made> table(static_cast<std::size_t>(kFiles));
                    for (std::int32_t i = 0; i < kFiles; ++i)
                        table[std::size_t(i)] = Made{'e', i + 1, kFileSize, false};
                    writeArchive(files, table, inOrder(table.size()));
                }
                if (extract1m && missing(millionFiles))
                    writeSparseFiles(millionFiles, kMillionFiles, kFileSize);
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
            if (tenMillion)
                run({cli, "list", path});
        if (wanted("list") && !floorWritesWhatListWrites(cli, self, files, folder))
            ++failures;
        for (int i = 0; i < runs && tens; ++i) {
            if (tenMillion)
                figures["decode_10m_s"].push_back(decode(ten));
            if (wanted("list")) {
                // In turns, so that neither always goes first.
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn + i) % 2 == 0)
                        timed("cli_list_10m", {cli, "list", ten}, 0);
                    else
                        timed("print_floor_10m", {self, "--print-table", ten}, 0);
                }
            }
            if (wanted("verify")) {
                timed("cli_verify_empty", {cli, "verify", empty}, 0);
                timed("cli_verify_10m", {cli, "verify", ten}, 0);
                timed("cli_verify_10m_in_order", {cli, "verify", tenOrdered}, 0);
            }
            if (wanted("diff")) {
                timed("cli_diff_empty", {cli, "diff", empty, empty}, 0);
                timed("cli_diff_10m", {cli, "diff", ten, tenChanged}, 1);
                timed("cli_diff_10m_in_order", {cli, "diff", tenOrdered, tenOrderedChanged}, 1);
            }
            if (!extract100k && !extract1m)
                continue;
            // extract --all of count files of 1 KiB against writing the same files from memory
            // and against tar -x of them, in turns, so that none always goes first.
            const auto extractAll = [&](const std::string& archive, std::int32_t count,
                                        const std::string& label) {
                const std::string out = folder + "/out";
                const std::string floor = folder + "/floor";
                const std::string tarred = folder + "/files-" + label + ".tar";
                const std::string untarred = folder + "/untarred";
                fs::remove_all(out);
                fs::remove_all(floor);
                fs::create_directory(out);
                fs::create_directory(floor);
                for (int turn = 0; turn < 3; ++turn) {
                    ::sync();
                    switch ((turn + i) % 3) {
                    case 0:
                        figures["cli_extract_" + label + "_files_s"].push_back(
                            expect(run({cli, "extract", archive, "--all", "-o", out}), 0, "extract")
                                .seconds);
                        break;
                    case 1:
                        fs::remove_all(floor);
                        fs::create_directory(floor);
                        figures["file_write_floor_" + label + "_s"].push_back(
                            expect(run({self, "--write-files", floor, std::to_string(count),
                                        std::to_string(kFileSize)}),
                                   0, "the write loop")
                                .seconds);
                        // The same files in a tar, made once from the write floor's.
                        if (!fs::exists(tarred))
                            expect(run({"tar", "-C", floor, "-cf", tarred, "."}), 0, "tar -c");
                        break;
                    default:
                        if (!fs::exists(tarred))
                            continue;
                        fs::remove_all(untarred);
                        fs::create_directory(untarred);
                        figures["tar_x_" + label + "_files_s"].push_back(
                            expect(run({"tar", "-C", untarred, "-xf", tarred}), 0, "tar -x")
                                .seconds);
                        break;
                    }
                }
                fs::remove_all(out);
                fs::remove_all(floor);
                fs::remove_all(untarred);
            };
            if (extract100k)
                extractAll(files, kFiles, "100k");
            if (extract1m)
                extractAll(millionFiles, kMillionFiles, "1m");
        }
        // A million files' tar is as large as they are.
        fs::remove(folder + "/files-1m.tar");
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
    // Every figure with its floor, from the same run, which the machine's load moves as it moves
    // the rest; a limit where there is a target.
    std::printf("\n%-36s %9s %-24s %9s %7s %7s  met\n", "figure", "value", "floor", "value",
                "ratio", "limit");
    const auto row = [&](const char* name, const char* floor, double limit) {
        if (!medians.count(name) || !medians.count(floor) || medians[floor] <= 0)
            return;
        const double ratio = medians[name] / medians[floor];
        std::printf("%-36s %9.4f %-24s %9.4f %7.3f", name, medians[name], floor, medians[floor],
                    ratio);
        if (limit > 0)
            std::printf(" %7.3f  %s", limit, ratio < limit ? "yes" : "NO");
        std::printf("\n");
    };
    row("cli_list_10m_s", "print_floor_10m_s", 1.5);
    row("cli_list_10m_s", "decode_10m_s", 3.0);
    row("print_floor_10m_s", "decode_10m_s", 0);
    for (const char* name : {"cli_verify_10m_s", "cli_verify_10m_in_order_s", "cli_diff_10m_s",
                             "cli_diff_10m_in_order_s"})
        row(name, "decode_10m_s", 10.0);
    row("cli_extract_100k_files_s", "file_write_floor_100k_s", 1.5);
    row("cli_extract_100k_files_s", "tar_x_100k_files_s", 0);
    row("tar_x_100k_files_s", "file_write_floor_100k_s", 0);
    row("cli_extract_1m_files_s", "file_write_floor_1m_s", 1.2);
    row("cli_extract_1m_files_s", "tar_x_1m_files_s", 0);
    row("tar_x_1m_files_s", "file_write_floor_1m_s", 0);
    row("cli_list_100m_s", "print_floor_100m_s", 1.5);
    // Peak memory above the program's on empty archives, for each entry: of the archive for
    // verify, of both archives together for diff.
    const auto perEntry = [&](const char* name, const std::string& command,
                              const std::string& emptyRun, double entries, double limit) {
        const std::string peak = command + "_rss_mb", emptyPeak = emptyRun + "_rss_mb";
        if (!medians.count(peak) || !medians.count(emptyPeak))
            return;
        const double bytes = (medians[peak] - medians[emptyPeak]) * 1024 * 1024 / entries;
        const bool ended = !medians.count(command + "_failed");
        std::printf("%-36s %9.4f %-24s %9.4f %7s %7.3f  %s\n", name, bytes, emptyPeak.c_str(),
                    medians[emptyPeak], "", limit,
                    !ended          ? "NO (did not end as it should)"
                    : bytes < limit ? "yes"
                                    : "NO");
    };
    perEntry("cli_verify_10m_bytes_per_entry", "cli_verify_10m", "cli_verify_empty", kTenMillion,
             24);
    perEntry("cli_verify_10m_in_order_bytes_per_entry", "cli_verify_10m_in_order",
             "cli_verify_empty", kTenMillion, 24);
    // The shuffled update drops one entry and adds 1000.
    perEntry("cli_diff_10m_bytes_per_entry", "cli_diff_10m", "cli_diff_empty",
             2.0 * kTenMillion + 999, 48);
    perEntry("cli_diff_10m_in_order_bytes_per_entry", "cli_diff_10m_in_order", "cli_diff_empty",
             2.0 * kTenMillion, 48);
    perEntry("cli_verify_100m_bytes_per_entry", "cli_verify_100m", "cli_verify_empty",
             kHundredMillion, 24);
    perEntry("cli_diff_100m_bytes_per_entry", "cli_diff_100m", "cli_diff_empty",
             2.0 * kHundredMillion + 999, 48);
    if (medians.count("cli_list_10m_rss_mb"))
        std::printf("%-36s %9.4f %-24s %9s %7s %7.3f  %s\n", "cli_list_10m_rss_mb",
                    medians["cli_list_10m_rss_mb"], "", "", "", 50.0,
                    medians["cli_list_10m_rss_mb"] < 50 ? "yes" : "NO");
    return failures ? 1 : 0;
}
