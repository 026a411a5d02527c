#pragma once
// XXH3-64, the hash every command checks entries, files and undo records with.

#include "archive/checked_file.h"
#include "archive/entry_data.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb {

// A running hash, fed in pieces.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void add(const void* data, std::size_t n);
    std::uint64_t value() const;
    // Starts again, as from nothing.
    void reset();

private:
    // xxhash.h's state, kept out of this header: the Windows build inlines the library under
    // names of its own.
    void* m_state;
};

// Of n bytes in memory.
std::uint64_t hashBytes(const void* data, std::size_t n);
// Of n bytes at offset in the open file.
std::uint64_t hashRange(CheckedFile& file, std::int64_t offset, std::int64_t n);
// Of each span's bytes, by span; read in the order they lie in the file, or held whole when
// they all lie in one stretch no larger than the table or 64 MiB.
std::vector<std::uint64_t> hashEntries(CheckedFile& file, const std::vector<EntrySpan>& spans);
// Of each of count spans given in the order of their offsets (as readSortedSpans takes them),
// told as hashed(i, hash) before span i + 1 is asked for.
void hashSortedSpans(CheckedFile& file, std::size_t count, const SpanAt& spanAt,
                     const std::function<void(std::size_t, std::uint64_t)>& hashed);
// Of the archive's header and table (as far as its first length bytes hold them), but for the
// bytes of one range (an in-place change's own); false when they hold no whole header.
bool tableHash(CheckedFile& file, std::uint64_t& hash, std::int64_t length, std::int64_t skipAt = 0,
               std::int64_t skipped = 0);
// Sixteen lower-case hexadecimal digits.
std::string hashText(std::uint64_t hash);

} // namespace qb
