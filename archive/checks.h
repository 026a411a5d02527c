#pragma once
// What the format itself leaves unchecked, as plain functions over a table held whole. Each one is
// O(n log n) or better, so they serve at ten million entries.

#include "archive/table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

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
    std::int64_t older = 0;
    std::int64_t newer = 0;
};
std::vector<EntryMatch> matchEntries(const std::vector<EntryRecord>& older,
                                     const std::vector<EntryRecord>& newer);

// All findings, in this order: the table's own, then each entry's in table order (range, name),
// then overlaps, then duplicates.
std::vector<Finding> checkTable(const Table& table);

} // namespace qb
