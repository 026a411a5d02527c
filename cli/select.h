#pragma once
// Choosing entries: by name, by "#N" (the N-th record, from 1), by shell wildcards, or all.

#include "archive/cdf_format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbcli {

// Shell wildcards on UTF-8 text, character by character: '*' any run, '?' one character,
// "[abc]", "[a-z]" and "[!abc]" one of a set or not, '\' takes the next character as it is.
bool globMatch(std::string_view pattern, std::string_view text);

struct Choice {
    std::vector<std::string> entries; // names as listed, or "#N"
    std::vector<std::string> globs;
    bool all = false;
    bool any() const { return all || !entries.empty() || !globs.empty(); }
};

// The chosen entries' indexes (from 1) in table order, each once. Every ENTRY that chose
// nothing lands in unmatched.
std::vector<std::int64_t> choose(const Choice& choice, const std::vector<qb::EntryRecord>& records,
                                 std::vector<std::string>& unmatched);

// "#N" read as an index, or 0 when the text is not one.
std::int64_t indexOf(std::string_view entry);

// The entry's name as the listing shows it: decoded to UTF-8.
std::string listedName(const qb::EntryRecord& record);

} // namespace qbcli
