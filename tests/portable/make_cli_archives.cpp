// Writes the archives the command-line tests in the Windows build work on, names.CDF and
// case.CDF, into the current folder, and beside names.CDF each entry's bytes as entry-N.bin to
// compare with what quellbrand-cli extracts.

#include "archive/cdf_build.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace

int main() {
    // Line ends and a Ctrl-Z that a text-mode stream would change, a name in Windows-1252, and
    // names Windows would take for a device or shorten.
    const std::vector<qb::NewEntry> entries = {
        {"readme.txt", bytesOf(std::string("one\ntwo\r\nthree\x1a\0end", 19))},
        {"caf\xe9.txt", bytesOf("caf\xc3\xa9\n")},
        {"CON", bytesOf("not the console\n")},
        {"notes.", bytesOf("trailing dot\n")},
    };
    bool written = save("names.CDF", qb::buildArchive(entries));
    // Two names that differ only in letter case, which Windows takes for one file name.
    written =
        save("case.CDF",
             qb::buildArchive({{"a.txt", bytesOf("lower\n")}, {"A.TXT", bytesOf("upper\n")}})) &&
        written;
    for (std::size_t i = 0; i < entries.size(); ++i)
        written = save("entry-" + std::to_string(i + 1) + ".bin", entries[i].data) && written;
    if (!written)
        std::fputs("make_cli_archives: could not write the files\n", stderr);
    return written ? 0 : 1;
}
