/*
 * Computes XXH3-64 hashes of memory, file ranges, spans and an archive's header and table. Hasher
 * wraps the library's streaming state, and the file functions feed it the pieces their readers
 * deliver. One-shot and streamed hashing agree for the same bytes, so where the pieces are cut
 * never shows in a result.
 */
#include "archive/hash.h"

#include "archive/cdf_format.h"

#include <xxhash.h>

#include <algorithm>
#include <new>

namespace qb {

namespace {
XXH3_state_t* stateOf(void* state) {
    return static_cast<XXH3_state_t*>(state);
}
} // namespace

Hasher::Hasher() : m_state(XXH3_createState()) {
    // The library returns null when memory runs out; a new state must be reset before its first
    // update.
    if (m_state == nullptr)
        throw std::bad_alloc();
    XXH3_64bits_reset(stateOf(m_state));
}

Hasher::~Hasher() {
    XXH3_freeState(stateOf(m_state));
}

void Hasher::add(const void* data, std::size_t n) {
    XXH3_64bits_update(stateOf(m_state), data, n);
}

std::uint64_t Hasher::value() const {
    return XXH3_64bits_digest(stateOf(m_state));
}

void Hasher::reset() {
    XXH3_64bits_reset(stateOf(m_state));
}

namespace {

// Per-span hashes from readSpans' pieces, which come span by span: into hashes[k].
class SpanHashes {
public:
    explicit SpanHashes(std::vector<std::uint64_t>& hashes) : m_hashes(hashes) {}
    // A span's hash is stored only when a piece of another span arrives or finish is called, so
    // one span's pieces must be consecutive and finish must follow the last. An empty span's
    // single call with n == 0 gives it the hash of no bytes.
    void add(std::size_t k, const char* data, std::size_t n) {
        if (k != m_current) {
            finish();
            m_current = k;
            m_hash.reset();
        }
        m_hash.add(data, n);
    }
    void finish() {
        if (m_current != kNone)
            m_hashes[m_current] = m_hash.value();
        m_current = kNone;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::uint64_t>& m_hashes;
    Hasher m_hash;
    std::size_t m_current = kNone;
};

} // namespace

std::uint64_t hashBytes(const void* data, std::size_t n) {
    return XXH3_64bits(data, n);
}

std::uint64_t hashRange(CheckedFile& file, std::int64_t offset, std::int64_t n) {
    Hasher hash;
    readInPieces(file, offset, n, [&](const char* data, std::size_t k) { hash.add(data, k); });
    return hash.value();
}

std::vector<std::uint64_t> hashEntries(CheckedFile& file, const std::vector<EntrySpan>& spans) {
    std::vector<std::uint64_t> hashes(spans.size());
    SpanHashes hashing(hashes);
    // Data no larger than the table itself, or 64 MiB, is held whole for the hashing.
    const std::int64_t held =
        std::max<std::int64_t>(INT64_C(64) << 20, std::int64_t(spans.size()) * kRecordSize);
    readSpansHeld(file, spans, held,
                  [&](std::size_t k, const char* data, std::size_t n) { hashing.add(k, data, n); });
    hashing.finish();
    return hashes;
}

void hashSortedSpans(CheckedFile& file, std::size_t count, const SpanAt& spanAt,
                     const std::function<void(std::size_t, std::uint64_t)>& hashed) {
    // A span that comes in one piece is hashed in one call; a longer one runs through a state.
    Hasher hash;
    // No span has the index count, so the first piece is taken as the start of a new span.
    std::size_t current = count;
    std::int64_t asked = 0, left = 0; // the size of the span asked for last, and what is to come
    const auto ask = [&](std::size_t k) {
        const EntrySpan span = spanAt(k);
        // The visitor is not told a span's size, so it is noted here, which works because each
        // span is visited whole before the next is asked for.
        asked = span.size;
        return span;
    };
    readSortedSpans(file, count, ask, [&](std::size_t k, const char* data, std::size_t n) {
        if (k != current) {
            current = k;
            left = asked;
            // An empty span ends here too, as 0 == 0. A span of 10 bytes in pieces of 6 and 4 goes
            // through the state instead: left falls from 10 to 4 to 0, and then hashed is called.
            if (std::int64_t(n) == left) {
                hashed(k, hashBytes(data, n));
                return;
            }
            hash.reset();
        }
        hash.add(data, n);
        left -= std::int64_t(n);
        if (left == 0)
            hashed(k, hash.value());
    });
}

bool tableHash(CheckedFile& file, std::uint64_t& hash, std::int64_t length, std::int64_t skipAt,
               std::int64_t skipped) {
    if (length < kHeaderSize || file.size() < length)
        return false;
    file.seek(0);
    const ArchiveHeader header = readArchiveHeader(file);
    // The count is read from the file, so the table's end is held between the header's end and
    // length whatever it claims.
    const std::int64_t tableEnd = std::clamp<std::int64_t>(
        kHeaderSize + kRecordSize * std::int64_t{header.count}, kHeaderSize, length);
    Hasher hasher;
    const auto add = [&](const char* data, std::size_t n) { hasher.add(data, n); };
    const std::int64_t before = std::clamp<std::int64_t>(skipAt, 0, tableEnd);
    // With the defaults both bounds are 0 and the second read covers everything; a range starting
    // past tableEnd leaves it all to the first.
    const std::int64_t after = std::clamp<std::int64_t>(skipAt + skipped, before, tableEnd);
    readInPieces(file, 0, before, add);
    readInPieces(file, after, tableEnd - after, add);
    hash = hasher.value();
    return true;
}

std::string hashText(std::uint64_t hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Filled from the last digit back, so 255 gives fourteen zeros and "ff".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[std::size_t(i)] = digits[hash & 15];
    return text;
}

} // namespace qb
