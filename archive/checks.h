#pragma once
// What the format itself leaves unchecked, as plain functions over a table held whole. Each one is
// O(n log n) or better, so they serve at ten million entries.

#include "archive/commands.h"
#include "archive/failure.h"
#include "archive/table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

class CheckedFile;

// Indexes count records in table order from 1; 0 stands for the archive as a whole.
struct Finding {
    enum class Kind {
        TableCutShort,
        NegativeCount,
        NegativeOffset,
        NegativeSize,
        PastEnd,
        OverTable,
        Overlap,
        DuplicateName,
        UnfitName,
    };
    Kind kind = Kind::TableCutShort;
    std::int64_t index = 0;
    std::int64_t other = 0; // the entry an overlap or a duplicate is found with
    std::string text;       // what is wrong, with the numbers that show it
    EntryRecord record{};   // entry index's record, for a report that holds no table
};

// A short fixed word for the kind, for machine-readable reports: "past-end", "overlap", ...
const char* findingKey(Finding::Kind kind);

// Every entry whose data overlaps the data of one starting no later, paired with it. Entries of
// size 0, or with a negative offset or size, hold no bytes and overlap nothing.
struct IndexPair {
    std::int64_t index = 0;
    std::int64_t other = 0;
};
std::vector<IndexPair> findOverlaps(const std::vector<EntryRecord>& records);

// Every entry whose name an earlier entry has too, paired with the first of that name.
std::vector<IndexPair> findDuplicateNames(const std::vector<EntryRecord>& records);

// Whether the name, decoded as the listing shows it, is a usable bare file name as it stands.
bool isFitFileName(const NameField& name);

// Entries of two tables paired by name and, among entries of the same name, by their order: the
// k-th "a" of the older table with the k-th "a" of the newer. Index 0 on one side: the entry is
// only in the other. In the newer table's order, each entry only in the older placed before the
// pairs that follow it there.
struct EntryMatch {
    std::int32_t older = 0;
    std::int32_t newer = 0;
};
std::vector<EntryMatch> matchEntries(const std::vector<EntryRecord>& older,
                                     const std::vector<EntryRecord>& newer);

// Each entry's place among the entries of its name, from 1, in table order: the k of the rule
// above, by which a patch names an entry.
std::vector<std::int32_t> nameOccurrences(const std::vector<EntryRecord>& records);

// What verify finds about entry index's name (from 1): that it cannot be a file name, and each
// other entry it shares its name with. For the commands that give names, to warn at once.
std::vector<Finding> nameFindings(const std::vector<EntryRecord>& records, std::int64_t index);

// The entry's span, or nothing when its data does not lie wholly inside an archive of fileLength
// bytes (as Extract judges it: an empty entry at any offset from 0 up is fine).
std::optional<EntrySpan> spanInside(const EntryRecord& record, std::int64_t fileLength);

// What the bytes of each match's two entries are to each other. Only pairs of the same size whose
// data lie inside their archives are read, and each distinct range of a file is hashed (XXH3-64)
// once, so that a table of many records naming one large range costs one read of it.
enum class Content : std::uint8_t {
    Unpaired,   // an entry on one side only
    OtherSize,  // not read
    Unreadable, // the same size, but one's data lies outside its archive; not read
    Same,
    Different,
};
// different, when given, gets the two hashes of each pair found Different, in match order.
struct DifferentHashes {
    std::size_t match = 0;
    std::uint64_t older = 0;
    std::uint64_t newer = 0;
};
std::vector<Content> compareContents(CheckedFile& olderFile, const Table& older,
                                     CheckedFile& newerFile, const Table& newer,
                                     const std::vector<EntryMatch>& matches,
                                     std::vector<DifferentHashes>* different = nullptr);

// All findings, in this order: the table's own, then each entry's in table order (range, name),
// then overlaps, then duplicates.
std::vector<Finding> checkTable(const Table& table);

// The same findings for the archive's table as it is read in pieces, of which nothing but 20
// bytes an entry is held, so that verify stays small at any entry count; each finding carries
// its entry's record. records: the complete records the file holds.
struct ArchiveCheck {
    std::int64_t records = 0;
    std::vector<Finding> findings;
};
ArchiveCheck checkArchive(CheckedFile& archive, const TableProgress& progress = {});

} // namespace qb
