// The kernel's file-to-file copy (copy_file_range), and a splice through a pipe of 1 MiB (the
// file layer's copy where the positions do not lie alike within a page), against a plain loop of
// 1 MiB reads and writes through memory, for the two ways an entry's bytes move: out of an archive
// at an offset into a new file at 0 (Extract), and from a file at 0 into an archive at an offset
// (Replace), at an offset that lies as the page does and at one that does not. Each arm runs in
// turns with the others, with the source out of the cache ("cold": its pages dropped after it was
// written to the disk) and in it ("warm": read once before), into a new file, bare and synced.
// The point is where the file layer may let the kernel copy; medians are printed as
// name=value lines and as ratios kernel / loop and splice / loop (below 1: faster than the loop).
//
//   quellbrand-bench-copy [--runs N] [--folder DIR] [--mib N]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kKernelPiece = 16 * 1024 * 1024;
constexpr int kPipe = 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "quellbrand-bench-copy: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

int openOrFail(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(path);
    return fd;
}

void writeSource(const std::string& path, std::int64_t size) {
    const int fd = openOrFail(path, O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<std::uint32_t> piece(kPiece / 4);
    std::uint32_t seed = 7;
    for (std::int64_t left = size; left > 0;) {
        for (auto& word : piece)
            word = seed = seed * 1664525u + 1013904223u;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kPiece));
        if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n))
            fail(path);
        left -= static_cast<std::int64_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

// Out of the cache: written back already, so dropping its pages leaves it only on the disk.
void dropFromCache(const std::string& path) {
    const int fd = openOrFail(path, O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readWhole(const std::string& path) {
    const int fd = openOrFail(path, O_RDONLY);
    std::vector<char> piece(kPiece);
    while (::read(fd, piece.data(), piece.size()) > 0) {
    }
    ::close(fd);
}

void loopCopy(int from, std::int64_t fromAt, int to, std::int64_t toAt, std::int64_t n) {
    std::vector<char> piece(kPiece);
    for (std::int64_t done = 0; done < n;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - done, kPiece));
        const ssize_t got = ::pread(from, piece.data(), want, fromAt + done);
        if (got <= 0)
            fail("read");
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote =
                ::pwrite(to, piece.data() + put, std::size_t(got - put), toAt + done + put);
            if (wrote <= 0)
                fail("write");
            put += wrote;
        }
        done += got;
    }
}

void kernelCopy(int from, std::int64_t fromAt, int to, std::int64_t toAt, std::int64_t n) {
    off_t in = fromAt;
    off_t out = toAt;
    for (std::int64_t done = 0; done < n;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - done, kKernelPiece));
        const ssize_t moved = ::copy_file_range(from, &in, to, &out, want, 0);
        if (moved <= 0)
            fail("copy_file_range");
        done += moved;
    }
}

// As the POSIX host does it: a pipe of 1 MiB per piece of 1 MiB, filled and emptied in turn.
void spliceCopy(int from, std::int64_t fromAt, int to, std::int64_t toAt, std::int64_t n) {
    for (std::int64_t done = 0; done < n;) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            fail("pipe");
        if (::fcntl(ends[1], F_SETPIPE_SZ, kPipe) < kPipe)
            fail("a pipe of 1 MiB");
        const std::int64_t want = std::min<std::int64_t>(n - done, kPiece);
        for (std::int64_t got = 0; got < want;) {
            loff_t in = fromAt + done + got;
            const ssize_t filled =
                ::splice(from, &in, ends[1], nullptr, std::size_t(want - got), 0);
            if (filled <= 0)
                fail("splice from the source");
            for (ssize_t left = filled; left > 0;) {
                loff_t out = toAt + done + got;
                const ssize_t put = ::splice(ends[0], nullptr, to, &out, std::size_t(left), 0);
                if (put <= 0)
                    fail("splice to the target");
                left -= put;
                got += put;
            }
        }
        ::close(ends[0]);
        ::close(ends[1]);
        done += want;
    }
}

enum class Way { Kernel, Loop, Splice };

struct Arm {
    std::string name;
    Way way;
    std::int64_t fromAt;
    std::int64_t toAt;
    bool cold;
    bool synced;
};

double runArm(const Arm& arm, const std::string& source, const std::string& target,
              std::int64_t size) {
    if (arm.cold)
        dropFromCache(source);
    else
        readWhole(source);
    ::unlink(target.c_str());
    ::sync();
    const auto start = Clock::now();
    const int from = openOrFail(source, O_RDONLY);
    const int to = openOrFail(target, O_WRONLY | O_CREAT | O_TRUNC);
    (arm.way == Way::Kernel ? kernelCopy
     : arm.way == Way::Loop ? loopCopy
                            : spliceCopy)(from, arm.fromAt, to, arm.toAt, size);
    if (arm.synced)
        ::fsync(to);
    ::close(to);
    ::close(from);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(target.c_str());
    return took;
}

std::string option(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

const char* fileSystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return "unknown";
    switch (fs.f_type) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    default:
        return "other";
    }
}

} // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    const std::string folder = option(argc, argv, "--folder", "/tmp");
    const std::int64_t size = std::atoll(option(argc, argv, "--mib", "1024").c_str()) * 1024 * 1024;
    const std::string source = folder + "/quellbrand-bench-copy-source.bin";
    const std::string target = folder + "/quellbrand-bench-copy-target.bin";
    std::printf("%s, %lld MiB, medians of %d\n", fileSystem(folder),
                static_cast<long long>(size >> 20), runs);
    std::fflush(stdout);
    writeSource(source, size + 4096);

    std::vector<Arm> arms;
    for (const bool cold : {true, false})
        for (const bool synced : {false, true})
            for (const auto& [place, fromAt, toAt] :
                 {std::make_tuple("extract_at_40", 40, 0), std::make_tuple("replace_at_40", 0, 40),
                  std::make_tuple("extract_at_4096", 4096, 0)})
                for (const auto& [way, name] :
                     {std::make_pair(Way::Kernel, "_kernel"), std::make_pair(Way::Loop, "_loop"),
                      std::make_pair(Way::Splice, "_splice")})
                    arms.push_back({std::string(place) + (cold ? "_cold" : "_warm") +
                                        (synced ? "_synced" : "") + name,
                                    way, fromAt, toAt, cold, synced});
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < runs; ++round)
        for (std::size_t i = 0; i < arms.size(); i += 3)
            // The three ways of one case take turns going first.
            for (std::size_t k = 0; k < 3; ++k) {
                const Arm& arm = arms[i + (k + std::size_t(round)) % 3];
                times[arm.name].push_back(runArm(arm, source, target, size));
            }
    ::unlink(source.c_str());

    const auto median = [&](const std::string& name) {
        std::vector<double> values = times[name];
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (std::size_t i = 0; i < arms.size(); i += 3) {
        const double kernel = median(arms[i].name), loop = median(arms[i + 1].name),
                     spliced = median(arms[i + 2].name);
        const double mib = double(size >> 20);
        std::printf("%s_mib_s=%.1f %s_mib_s=%.1f %s_mib_s=%.1f kernel/loop_time=%.3f "
                    "splice/loop_time=%.3f\n",
                    arms[i].name.c_str(), mib / kernel, arms[i + 1].name.c_str(), mib / loop,
                    arms[i + 2].name.c_str(), mib / spliced, kernel / loop, spliced / loop);
    }
    return 0;
}
