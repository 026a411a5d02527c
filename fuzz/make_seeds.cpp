// Writes the fuzzers' seed inputs: well-formed and broken archives, awkward names, and archives
// for the editing commands behind the four bytes that choose their arguments.
//
//   quellbrand-make-seeds ARCHIVE_SEEDS_DIR NAME_SEEDS_DIR EDIT_SEEDS_DIR

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The folder in path must already exist, because fopen creates the file but not its folders. A
// file that cannot be opened ends the program with status 1, so a half-written set of seeds does
// not pass for a finished run.
void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The header takes count as given, whatever number of records follows, so a seed can claim more or
// fewer entries than it holds. The data argument is the number of filler bytes behind the records,
// not the size of the whole archive.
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

// Only as many bytes of name are copied as the record's field holds; the rest are dropped without
// a word. Offset and size go in unchecked, since the broken seeds need negative and overflowing
// ones.
qb::EntryRecord record(const std::string& name, std::int32_t offset, std::int32_t size) {
    qb::EntryRecord out;
    for (std::size_t i = 0; i < name.size() && i < out.name.size(); ++i)
        out.name[i] = static_cast<std::uint8_t>(name[i]);
    out.offset = offset;
    out.size = size;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE_SEEDS NAME_SEEDS EDIT_SEEDS\n", argv[0]);
        return 2;
    }
    const std::string archives = argv[1];
    const std::string names = argv[2];
    const std::string edits = argv[3];
    save(
        archives + "/well-formed",
        qb::buildArchive({{"readme.txt", {'h', 'i'}}, {"empty", {}}, {"twelve.chars", {1, 2, 3}}}));
    save(archives + "/empty", table(0, {}, 0));
    save(archives + "/header-cut", std::vector<std::uint8_t>(15, 0));
    // Five entries are claimed, but two records and three filler bytes follow, so a reader that
    // trusts the count runs off the end.
    save(archives + "/table-cut", table(5, {record("a", 60, 1), record("b", 61, 1)}, 3));
    // Read as an unsigned 32-bit number, -7 becomes 4294967289, so a reader has to check the sign
    // before it converts or multiplies the count.
    save(archives + "/negative-count", table(-7, {record("a", 40, 1)}, 4));
    save(archives + "/huge-count", table(2147483647, {record("a", 40, 1)}, 4));
    // The count matches the four records here, so only the entries are at fault, each in its own
    // way. The last one's end, 2147483647 + 2147483647 = 4294967294, wraps to -2 in 32 bits and
    // would then seem to lie inside the file.
    save(archives + "/hostile-entries",
         table(4,
               {record("past-end", 90, 1000), record("neg-size", 100, -1),
                record("neg-offset", -5, 2), record("overflow", 2147483647, 2147483647)},
               16));
    // The first entry covers bytes 60 to 69 and the second 65 to 74, so bytes 65 to 69 belong to
    // both.
    save(archives + "/overlapping", table(2, {record("one", 60, 10), record("two", 65, 10)}, 20));

    const std::vector<std::string> awkward = {"../../x",  "a/b",      "C:boot",
                                              "con?.txt", "..",       "twelve.chars",
                                              "a\tb",     "\xc2\x81", "caf\xc3\xa9"};
    // Files are numbered by position, name-0 to name-8, so a name inserted in the middle renames
    // the seeds after it.
    for (std::size_t i = 0; i < awkward.size(); ++i)
        save(names + "/name-" + std::to_string(i),
             std::vector<std::uint8_t>(awkward[i].begin(), awkward[i].end()));

    // The editing seeds: entry index, name length (of the archive's first bytes), length of the
    // added data (the archive's last bytes), and a backup bit; then the archive.
    const auto edit = [&](const char* name, std::vector<std::uint8_t> choice,
                          const std::vector<std::uint8_t>& archive) {
        // The lambda holds its own copy of choice, so the archive can be appended to it in place,
        // right behind the four choosing bytes.
        choice.insert(choice.end(), archive.begin(), archive.end());
        save(edits + "/" + name, choice);
    };
    const std::vector<std::uint8_t> wellFormed =
        qb::buildArchive({{"readme.txt", {'h', 'i'}}, {"empty", {}}, {"twelve.chars", {1, 2, 3}}});
    // Chooses entry 1, "empty", a name made of the archive's first five bytes, its last three
    // bytes as data, and a backup.
    edit("well-formed", {1, 5, 3, 1}, wellFormed);
    edit("well-formed-no-backup", {0, 12, 0, 0}, wellFormed);
    // Thirteen bytes of name, one more than the twelve of the seed before it.
    edit("name-too-long", {2, 13, 1, 1}, wellFormed);
    // Three entries have the indexes 0 to 2, so 3 is the first one past the end.
    edit("index-past-end", {3, 4, 2, 0}, wellFormed);
    // Holes left by grown entries, and data in another order than the table's.
    edit("holes", {0, 3, 4, 1},
         table(3, {record("a", 90, 4), record("b", 100, 2), record("c", 80, 5)}, 40));
    // By offset the data runs first, mid, last (80, 90, 100), while the table lists last, first,
    // mid. Four unused bytes lie between neighbours, such as 86 to 89.
    edit("reordered", {2, 6, 8, 1},
         table(3, {record("last", 100, 6), record("first", 80, 6), record("mid", 90, 6)}, 40));
    // Empty entries anywhere, even past the end, hold nothing and are kept.
    edit("empty-entries", {1, 2, 0, 1},
         table(3, {record("far", 5000, 0), record("zero", 0, 0), record("data", 80, 3)}, 10));
    // Names with bytes after their first zero, and repeated names.
    edit("odd-names", {0, 7, 2, 1},
         table(3,
               {record("same", 80, 2), record("same", 82, 2),
                record(std::string("ab\0junk", 7), 84, 2)},
               8));
    edit("overlapping", {1, 3, 2, 1}, table(2, {record("one", 60, 10), record("two", 65, 10)}, 20));
    edit("over-table", {0, 3, 1, 0}, table(2, {record("low", 30, 8), record("ok", 60, 1)}, 4));
    edit("past-end", {0, 3, 1, 1}, table(1, {record("far", 40, 100)}, 4));
    edit("negative", {0, 3, 1, 1}, table(2, {record("neg", -4, 1), record("ok", 60, 1)}, 4));
    edit("table-cut", {0, 3, 1, 1}, table(5, {record("a", 60, 1), record("b", 61, 1)}, 3));
    edit("negative-count", {0, 3, 1, 1}, table(-7, {record("a", 40, 1)}, 4));
    edit("header-cut", {0, 3, 1, 1}, std::vector<std::uint8_t>(15, 0));
    // A patch, which the editing target also reads its whole input as.
    const std::string patch =
        R"({"quellbrand-patch":2,"steps":[)"
        R"({"action":"change","name":"\u00e9t\u00e9","occurrence":2,"expect":{"size":3,)"
        R"("xxh3":"0f79d342b31c8530"},"file":"ete","data":{"size":5,"xxh3":"0054cd43aeb79cef"}},)"
        R"({"action":"add","name":"ab","name-bytes":"616200636400000000000000","occurrence":1,)"
        R"("expect":{"count":0},"file":"ab","data":{"size":0,"xxh3":"2d06800538d394c2"}},)"
        R"({"action":"remove","name":"x\u009d","occurrence":1,"expect":{"size":1,)"
        R"("xxh3":"0000000000000000"},"note":[true,false,null,1.5]}]})";
    // Saved directly rather than through edit(), so no choosing bytes come first and the input
    // begins with the patch's opening brace.
    save(edits + "/patch", std::vector<std::uint8_t>(patch.begin(), patch.end()));
    return 0;
}
