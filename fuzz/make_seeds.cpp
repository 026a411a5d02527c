// Writes the fuzzers' seed inputs: well-formed and broken archives, and awkward names.
//
//   quellbrand-make-seeds ARCHIVE_SEEDS_DIR NAME_SEEDS_DIR

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::vector<std::uint8_t> table(std::int32_t count, const std::vector<qb::EntryRecord>& records,
                                std::size_t data) {
    std::vector<std::uint8_t> out;
    qb::appendHeader(out, count, "any prefix");
    for (const qb::EntryRecord& record : records)
        qb::appendRecord(out, std::string(record.name.begin(), record.name.end()), record.offset,
                         record.size);
    out.resize(out.size() + data, 0xa5);
    return out;
}

qb::EntryRecord record(const char* name, std::int32_t offset, std::int32_t size) {
    qb::EntryRecord out;
    for (std::size_t i = 0; name[i] && i < out.name.size(); ++i)
        out.name[i] = static_cast<std::uint8_t>(name[i]);
    out.offset = offset;
    out.size = size;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE_SEEDS NAME_SEEDS\n", argv[0]);
        return 2;
    }
    const std::string archives = argv[1];
    const std::string names = argv[2];
    save(
        archives + "/well-formed",
        qb::buildArchive({{"readme.txt", {'h', 'i'}}, {"empty", {}}, {"twelve.chars", {1, 2, 3}}}));
    save(archives + "/empty", table(0, {}, 0));
    save(archives + "/header-cut", std::vector<std::uint8_t>(15, 0));
    save(archives + "/table-cut", table(5, {record("a", 60, 1), record("b", 61, 1)}, 3));
    save(archives + "/negative-count", table(-7, {record("a", 40, 1)}, 4));
    save(archives + "/huge-count", table(2147483647, {record("a", 40, 1)}, 4));
    save(archives + "/hostile-entries",
         table(4,
               {record("past-end", 90, 1000), record("neg-size", 100, -1),
                record("neg-offset", -5, 2), record("overflow", 2147483647, 2147483647)},
               16));
    save(archives + "/overlapping", table(2, {record("one", 60, 10), record("two", 65, 10)}, 20));

    const std::vector<std::string> awkward = {"../../x",  "a/b",      "C:boot",
                                              "con?.txt", "..",       "twelve.chars",
                                              "a\tb",     "\xc2\x81", "caf\xc3\xa9"};
    for (std::size_t i = 0; i < awkward.size(); ++i)
        save(names + "/name-" + std::to_string(i),
             std::vector<std::uint8_t>(awkward[i].begin(), awkward[i].end()));
    return 0;
}
