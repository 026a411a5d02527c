#pragma once
// The difference between two archives, computed once for every command that needs it: diff
// prints it, diff --patch records it as steps.

#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/table.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qb {

// One entry that differs: only in the newer archive, only in the older, or paired by name (the
// k-th of a name with the k-th, as matchEntries pairs them) with other bytes.
struct EntryChange {
    enum class Kind { Added, Removed, Changed };
    Kind kind = Kind::Changed;
    std::int64_t older = 0; // from 1; 0 for Added
    std::int64_t newer = 0; // from 1; 0 for Removed
    // Changed, where the comparison hashed both (the two were of one size): XXH3-64 of each.
    std::optional<std::uint64_t> olderHash;
    std::optional<std::uint64_t> newerHash;
};

struct ArchiveDiff {
    // In the newer table's order, each entry only in the older placed after the pair before it
    // there (as matchEntries orders them).
    std::vector<EntryChange> changes;
    // Pairs of one size not compared, as one's data lies outside its archive, in that order.
    std::vector<EntryMatch> notCompared;
};

// Pairs the entries of the two tables, then reads only what the comparison needs: the bytes of
// paired entries of one size, each distinct range once, the two files side by side. A failure
// reading one of them names that file.
ArchiveDiff diffArchives(CheckedFile& olderFile, const Table& older, CheckedFile& newerFile,
                         const Table& newer);

} // namespace qb
