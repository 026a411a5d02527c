#pragma once
// Choosing entries: by name, by "#N" (the N-th record, from 1), by shell wildcards, or all.

#include "archive/cdf_format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbcli {

// Whether --match folds letter case: on Windows, as its file names do.
#ifdef _WIN32
inline constexpr bool kMatchFoldsCase = true;
#else
inline constexpr bool kMatchFoldsCase = false;
#endif

// Shell wildcards on UTF-8 text, character by character: '*' any run, '?' one character,
// "[abc]", "[a-z]" and "[!abc]" one of a set or not, "[[:digit:]]" and the other POSIX classes
// in a set, '\' takes the next character as it is. foldCase compares letters in any case.
bool globMatch(std::string_view pattern, std::string_view text, bool foldCase = kMatchFoldsCase);

// Why the pattern cannot be used (a character class of no known name), or empty.
std::string globProblem(std::string_view pattern);

struct Choice {
    std::vector<std::string> entries; // names as listed, or "#N"
    std::vector<std::string> globs;
    bool all = false;
    bool any() const { return all || !entries.empty() || !globs.empty(); }
};

// The chosen entries' indexes (from 1) in table order, each once. Every ENTRY that chose
// nothing lands in unmatched, and every pattern that matched nothing in unmatchedGlobs.
std::vector<std::int64_t> choose(const Choice& choice, const std::vector<qb::EntryRecord>& records,
                                 std::vector<std::string>& unmatched,
                                 std::vector<std::string>* unmatchedGlobs = nullptr);

// "#N" read as an index, or 0 when the text is not one.
std::int64_t indexOf(std::string_view entry);

// The entry's name as the listing shows it: decoded to UTF-8.
std::string listedName(const qb::EntryRecord& record);

} // namespace qbcli
