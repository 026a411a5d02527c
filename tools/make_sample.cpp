// Writes the sample archive that a newcomer can open at once: a handful of entries of
// different sizes, one of them empty, one name of exactly twelve characters.
//
//   quellbrand-make-sample samples/sample.CDF

#include "archive/cdf_build.h"

#include <cstdio>
#include <string>

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

std::vector<std::uint8_t> palette() {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {std::uint8_t(i / 4), std::uint8_t(68 * i / 255), std::uint8_t(i)});
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // An option such as --help is no file name to write the sample to.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s OUTPUT.CDF\n", argv[0]);
        return 2;
    }
    const std::vector<qb::NewEntry> entries = {
        {"readme.txt", bytesOf("This is a sample archive made for Quellbrand.\n"
                               "Select an entry, then Extract it or Replace its bytes.\n")},
        {"palette.pal", palette()},
        {"cathedral.db", pattern(5000, 7)},
        {"empty.bin", {}},
        {"sprites.dat", pattern(40000, 11)},
        {"notes.txt", bytesOf("Sizes and offsets are shown in decimal.\n")},
    };
    const std::vector<std::uint8_t> archive = qb::buildArchive(entries);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(archive.data(), 1, archive.size(), out) != archive.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
