// The editing commands' figures, through the real quellbrand-cli: growing one entry of a
// 10,000,000-entry archive, and compacting a 1 GiB archive against a plain copy of its bytes
// that takes the archive's place just as the compacted one does.
// Medians of several runs, printed as name=value lines.
//
//   quellbrand-bench-edit [--runs N] [--folder DIR]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;

// The benchmark's own folder, removed however the run ends.
std::string g_folder;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "quellbrand-bench-edit: %s: %s\n", what.c_str(), std::strerror(errno));
    if (!g_folder.empty())
        std::filesystem::remove_all(g_folder);
    std::exit(2);
}

void putInt32(std::vector<char>& out, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An archive of count entries of entrySize bytes each, data contiguous behind the table.
void writeArchive(const std::string& path, std::int64_t count, std::int64_t entrySize) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(path);
    std::vector<char> buffer;
    const auto flush = [&] {
        if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
            fail(path);
        buffer.clear();
    };
    buffer.resize(12, 'B');
    putInt32(buffer, count);
    putInt32(buffer, 0);
    std::int64_t offset = 20 + 20 * count;
    for (std::int64_t i = 0; i < count; ++i) {
        char name[12] = {};
        std::snprintf(name, sizeof name, "e%09lld", static_cast<long long>(i));
        buffer.insert(buffer.end(), name, name + 12);
        putInt32(buffer, offset);
        putInt32(buffer, entrySize);
        offset += entrySize;
        if (buffer.size() >= static_cast<std::size_t>(4 * kMiB))
            flush();
    }
    flush();
    std::vector<char> data(
        static_cast<std::size_t>(std::min<std::int64_t>(4 * kMiB, count * entrySize)));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    for (std::int64_t left = count * entrySize; left > 0;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(data.size())));
        if (::write(fd, data.data(), n) != static_cast<ssize_t>(n))
            fail(path);
        left -= static_cast<std::int64_t>(n);
    }
    if (::close(fd) != 0)
        fail(path);
}

// Seconds the program takes to run with args; it must succeed.
double timed(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        fail("running " + args[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quellbrand-bench-edit: %s %s failed\n", args[0].c_str(),
                     args[1].c_str());
        std::filesystem::remove_all(g_folder);
        std::exit(2);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor for a rebuild: the same bytes copied into a new file beside the original as cp
// copies them (by the kernel's file-to-file copy where it works, else through a 1 MiB buffer),
// made durable with the same one sync, and renamed over the original, whose blocks are then
// freed, as compact --no-backup does. The copy has the same contents, so the archive stays as
// it was.
double plainCopy(const std::string& path) {
    const std::string to = path + ".copy";
    const auto start = std::chrono::steady_clock::now();
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        fail(to);
    for (;;) {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, 64 * kMiB, 0);
        if (moved <= 0)
            break; // done, or not here: the plain loop below finds which
    }
    std::vector<char> buffer(static_cast<std::size_t>(kMiB));
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0)
            fail(path);
        if (got == 0)
            break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            fail(to);
    }
    if (::fsync(out) != 0 || ::close(out) != 0 || ::rename(to.c_str(), path.c_str()) != 0 ||
        ::close(in) != 0)
        fail(to);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::int64_t freeBytes(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return 0;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string base = std::filesystem::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--folder") == 0)
            base = argv[i + 1];
    }
    std::string folder = base + "/quellbrand-bench-edit-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        fail(folder);
    g_folder = folder;
    const std::string cli = QUELLBRAND_CLI;

    const std::string big = folder + "/ten-million.CDF";
    const std::string replacement = folder + "/replacement.bin";
    std::printf("making a 10,000,000-entry archive in %s\n", folder.c_str());
    writeArchive(big, 10000000, 1);
    {
        std::vector<char> bytes(static_cast<std::size_t>(kMiB), 'R');
        const int fd = ::open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != kMiB || ::close(fd) != 0)
            fail(replacement);
    }
    std::vector<double> grow;
    for (int i = 0; i < runs; ++i) {
        // Each run grows a different entry, so each appends and rewrites one record.
        grow.push_back(timed({cli, "replace", big, "#" + std::to_string(5000000 + i), replacement,
                              "--grow", "--no-backup"}));
    }
    std::printf("cli_grow_10m_s=%.4f\n", median(grow));
    std::fflush(stdout);
    ::unlink(big.c_str());

    if (freeBytes(folder) < 3 * kGiB + kGiB / 2) {
        std::printf("not enough room for the 1 GiB compact\n");
    } else {
        const std::string gib = folder + "/one-gib.CDF";
        std::printf("making a 1 GiB archive of 100,000 entries\n");
        writeArchive(gib, 100000, (kGiB - 20 - 20 * 100000) / 100000);
        // Each starts with the archive written out and in the page cache, as the other left it;
        // they take turns going first, so neither always meets the other's leftover writeback.
        std::vector<double> compact, plain;
        for (int i = 0; i < runs; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                ::sync();
                if ((turn + i) % 2 == 0)
                    plain.push_back(plainCopy(gib));
                else
                    compact.push_back(timed({cli, "compact", gib, "--no-backup"}));
            }
        }
        const double mib = 1024.0;
        std::printf("plain_copy_1g_mib_s=%.1f\n", mib / median(plain));
        std::printf("cli_compact_1g_mib_s=%.1f\n", mib / median(compact));
        ::unlink(gib.c_str());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
