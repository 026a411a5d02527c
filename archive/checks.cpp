#include "archive/checks.h"

#include "archive/edit.h"
#include "archive/names.h"
#include "archive/radix_sort.h"

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace qb {

const char* findingKey(Finding::Kind kind) {
    switch (kind) {
    case Finding::Kind::TableCutShort:
        return "table-cut-short";
    case Finding::Kind::NegativeCount:
        return "negative-count";
    case Finding::Kind::NegativeOffset:
        return "negative-offset";
    case Finding::Kind::NegativeSize:
        return "negative-size";
    case Finding::Kind::PastEnd:
        return "past-end";
    case Finding::Kind::OverTable:
        return "over-table";
    case Finding::Kind::Overlap:
        return "overlap";
    case Finding::Kind::DuplicateName:
        return "duplicate-name";
    case Finding::Kind::UnfitName:
        return "unfit-name";
    }
    return "";
}

std::vector<IndexPair> findOverlaps(const std::vector<EntryRecord>& records) {
    struct Span {
        std::int64_t start;
        std::int64_t end;
        std::int64_t index;
    };
    std::vector<Span> spans;
    spans.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const EntryRecord& r = records[i];
        if (r.offset >= 0 && r.size > 0)
            spans.push_back({r.offset, std::int64_t{r.offset} + r.size, std::int64_t(i) + 1});
    }
    const auto byStart = [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    };
    // Tables are mostly written in the order of their data; then there is nothing to sort.
    // Otherwise by the four bytes of the start (an int32 offset), from table order.
    if (!std::is_sorted(spans.begin(), spans.end(), byStart))
        radixSort(spans, 4, [](const Span& span, std::size_t pass) {
            return static_cast<std::uint8_t>(span.start >> (8 * pass));
        });
    // Sweeping by start, an entry overlaps something earlier exactly when it starts before the
    // furthest end seen so far; that entry is the one to name.
    std::vector<IndexPair> found;
    const Span* furthest = nullptr;
    for (const Span& span : spans) {
        if (furthest && span.start < furthest->end)
            found.push_back({span.index, furthest->index});
        if (!furthest || span.end > furthest->end)
            furthest = &span;
    }
    return found;
}

namespace {
// A name as two integers, so that millions of names compare as integers, not byte strings, and a
// hash of them by which names are grouped.
struct Named {
    // Left unset, so that a vector of millions is not cleared before it is filled.
    Named() {} // NOLINT(modernize-use-equals-default): = default would clear it
    Named(std::uint64_t h, std::uint32_t l, std::uint32_t i) : high(h), low(l), index(i) {}
    std::uint64_t high;
    std::uint32_t low;
    std::uint32_t index;
    bool sameName(const Named& other) const { return high == other.high && low == other.low; }
    std::uint32_t hash() const {
        const std::uint64_t mixed = (high ^ (std::uint64_t{low} << 29)) * 0x9E3779B97F4A7C15u;
        return static_cast<std::uint32_t>(mixed >> 32);
    }
    // Grouped: by hash, then name, then table order.
    bool operator<(const Named& other) const {
        const std::uint32_t h = hash(), o = other.hash();
        if (h != o)
            return h < o;
        if (high != other.high)
            return high < other.high;
        return low != other.low ? low < other.low : index < other.index;
    }
};

// Read as the name up to its first zero, the bytes after it as zero (as normalizedName).
Named named(const NameField& field, std::size_t position) {
    Named out{0, 0, static_cast<std::uint32_t>(position + 1)};
    std::uint8_t keep = 0xFF;
    for (std::size_t i = 0; i < 8; ++i) {
        keep = field[i] ? keep : 0;
        out.high = out.high << 8 | std::uint8_t(field[i] & keep);
    }
    for (std::size_t i = 8; i < kNameSize; ++i) {
        keep = field[i] ? keep : 0;
        out.low = out.low << 8 | std::uint8_t(field[i] & keep);
    }
    return out;
}

// The records from the first-th on, grouped as Named orders them. Matching and finding
// duplicates need equal names together in table order, not names in order: a radix sort on the
// four bytes of the hash, from table order, then the rare runs of one hash sorted by name.
std::vector<Named> byName(const std::vector<EntryRecord>& records, std::size_t first = 0) {
    // Read by several threads, each over a slice, so that the fresh memory is touched in parallel.
    const std::size_t n = records.size() - first;
    std::vector<Named> out(n);
    const std::size_t threads =
        n < (1 << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const auto fill = [&](std::size_t t) {
        for (std::size_t i = n * t / threads; i < n * (t + 1) / threads; ++i)
            out[i] = named(records[first + i].name, first + i);
    };
    std::vector<std::thread> running;
    for (std::size_t t = 1; t < threads; ++t)
        running.emplace_back(fill, t);
    fill(0);
    for (std::thread& thread : running)
        thread.join();
    radixSort(out, 4, [](const Named& item, std::size_t pass) {
        return static_cast<std::uint8_t>(item.hash() >> (8 * pass));
    });
    for (std::size_t i = 0; i < out.size();) {
        std::size_t end = i + 1;
        while (end < out.size() && out[end].hash() == out[i].hash())
            ++end;
        if (end - i > 1)
            std::stable_sort(out.begin() + std::ptrdiff_t(i), out.begin() + std::ptrdiff_t(end));
        i = end;
    }
    return out;
}
} // namespace

std::vector<EntryMatch> matchEntries(const std::vector<EntryRecord>& older,
                                     const std::vector<EntryRecord>& newer) {
    // Where both tables start with the same names, they pair by position: every name has come
    // as often in one as in the other. An updated archive is mostly that.
    const std::size_t limit = std::min(older.size(), newer.size());
    std::size_t same = 0;
    while (same < limit && sameName(older[same].name, newer[same].name))
        ++same;
    if (same == older.size() && same == newer.size()) {
        std::vector<EntryMatch> matches(same);
        for (std::size_t k = 0; k < same; ++k)
            matches[k] = {std::int64_t(k) + 1, std::int64_t(k) + 1};
        return matches;
    }
    // olderOf[j]: the older entry the newer j-th is paired with, 0 for one added; placeOfOlder
    // the other way round, 0 for one removed.
    std::vector<std::uint32_t> olderOf(newer.size() + 1, 0);
    std::vector<std::uint32_t> placeOfOlder(older.size() + 1, 0);
    for (std::size_t k = 1; k <= same; ++k)
        olderOf[k] = placeOfOlder[k] = static_cast<std::uint32_t>(k);

    // The rest grouped by name, in table order within: the k-th of a name meets the k-th of it.
    {
        auto sortingOlder = std::async(std::launch::async, [&] { return byName(older, same); });
        const std::vector<Named> b = byName(newer, same);
        const std::vector<Named> a = sortingOlder.get();
        const auto before = [](const Named& x, const Named& y) {
            const std::uint32_t hx = x.hash(), hy = y.hash();
            if (hx != hy)
                return hx < hy;
            return x.high != y.high ? x.high < y.high : x.low < y.low;
        };
        // Names of one hash lie in one slice of hashes, so slices by hash merge on their own
        // threads; every index is written by the one thread whose slice holds its name.
        const std::size_t threads =
            a.size() + b.size() < (1 << 17)
                ? 1
                : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        const auto startOf = [](const std::vector<Named>& items, std::uint64_t hash) {
            return std::size_t(
                std::partition_point(items.begin(), items.end(),
                                     [&](const Named& x) { return x.hash() < hash; }) -
                items.begin());
        };
        const auto merge = [&](std::size_t t) {
            const std::uint64_t low = (std::uint64_t{1} << 32) * t / threads;
            const std::uint64_t high = (std::uint64_t{1} << 32) * (t + 1) / threads;
            const std::size_t aEnd = startOf(a, high), bEnd = startOf(b, high);
            for (std::size_t i = startOf(a, low), j = startOf(b, low); i < aEnd && j < bEnd;) {
                if (before(a[i], b[j])) {
                    ++i;
                } else if (before(b[j], a[i])) {
                    ++j;
                } else {
                    olderOf[b[j].index] = a[i].index;
                    placeOfOlder[a[i].index] = b[j].index;
                    ++i, ++j;
                }
            }
        };
        std::vector<std::thread> running;
        for (std::size_t t = 1; t < threads; ++t)
            running.emplace_back(merge, t);
        merge(0);
        for (std::thread& thread : running)
            thread.join();
    }

    // In the newer table's order; an entry only in the older goes just after the newer entry
    // its nearest paired predecessor met, removed runs in their own order.
    std::vector<std::uint64_t> removed; // its place above its index, by place, then index
    for (std::size_t k = same + 1; k < placeOfOlder.size(); ++k) {
        if (!placeOfOlder[k]) {
            placeOfOlder[k] = placeOfOlder[k - 1];
            removed.push_back(std::uint64_t{placeOfOlder[k]} << 32 | k);
        }
    }
    radixSort(removed, 4, [](std::uint64_t key, std::size_t pass) {
        return static_cast<std::uint8_t>(key >> (32 + 8 * pass));
    });
    std::vector<EntryMatch> matches;
    matches.reserve(newer.size() + removed.size());
    std::size_t r = 0;
    const auto removedAt = [&](std::uint64_t place) {
        for (; r < removed.size() && removed[r] >> 32 == place; ++r)
            matches.push_back({std::int64_t(removed[r] & 0xFFFFFFFFu), 0});
    };
    removedAt(0);
    for (std::size_t j = 1; j < olderOf.size(); ++j) {
        matches.push_back({std::int64_t{olderOf[j]}, std::int64_t(j)});
        removedAt(j);
    }
    return matches;
}

std::vector<std::int32_t> nameOccurrences(const std::vector<EntryRecord>& records) {
    // Equal names lie together in table order, so each one's place in its run is its k.
    const std::vector<Named> sorted = byName(records);
    std::vector<std::int32_t> occurrences(records.size());
    std::int32_t k = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        k = i > 0 && sorted[i].sameName(sorted[i - 1]) ? k + 1 : 1;
        occurrences[sorted[i].index - 1] = k;
    }
    return occurrences;
}

std::vector<IndexPair> findDuplicateNames(const std::vector<EntryRecord>& records) {
    const std::vector<Named> sorted = byName(records);
    std::vector<IndexPair> found;
    for (std::size_t i = 1, first = 0; i < sorted.size(); ++i) {
        if (!sorted[i].sameName(sorted[first]))
            first = i;
        else
            found.push_back({sorted[i].index, sorted[first].index});
    }
    std::sort(found.begin(), found.end(),
              [](const IndexPair& a, const IndexPair& b) { return a.index < b.index; });
    return found;
}

bool isFitFileName(const NameField& name) {
    const std::string text = windows1252ToUtf8(nameText(name));
    return !text.empty() && suggestedFileName(text) == text;
}

namespace {
std::string number(std::int64_t n) {
    return std::to_string(n);
}
} // namespace

namespace {
// The words verify uses for a name, shared with the warnings of the commands that give names.
Finding unfitFinding(std::int64_t index) {
    return {Finding::Kind::UnfitName, index, 0, "the name cannot be a file name as it stands"};
}
Finding duplicateFinding(const IndexPair& pair) {
    return {Finding::Kind::DuplicateName, pair.index, pair.other,
            "duplicate name, first held by entry #" + std::to_string(pair.other)};
}
} // namespace

namespace {
// The checks of each entry on its own, for the records [from, to).
std::vector<Finding> checkEntries(const Table& table, std::size_t from, std::size_t to) {
    using Kind = Finding::Kind;
    std::vector<Finding> found;
    const std::int64_t dataStart = tableEnd(table.header);
    for (std::size_t i = from; i < to; ++i) {
        const EntryRecord& r = table.records[i];
        const auto index = std::int64_t(i) + 1;
        if (r.offset < 0)
            found.push_back(
                {Kind::NegativeOffset, index, 0, "negative offset " + number(r.offset)});
        if (r.size < 0)
            found.push_back({Kind::NegativeSize, index, 0, "negative size " + number(r.size)});
        if (r.offset >= 0 && r.size > 0) {
            const std::int64_t end = std::int64_t{r.offset} + r.size;
            if (end > table.fileLength)
                found.push_back({Kind::PastEnd, index, 0,
                                 "data past the end of the file: it ends at " + number(end) +
                                     ", the file is " + number(table.fileLength) + " bytes"});
            if (r.offset < dataStart)
                found.push_back({Kind::OverTable, index, 0,
                                 "data over the header or the table: it starts at " +
                                     number(r.offset) + ", the table ends at " +
                                     number(dataStart)});
        }
        if (!isFitFileName(r.name))
            found.push_back(unfitFinding(index));
    }
    return found;
}
} // namespace

std::vector<Finding> checkTable(const Table& table) {
    using Kind = Finding::Kind;
    // The sorts and the per-entry checks are independent; at ten million entries each takes a
    // good part of a second, so they run side by side. A small table is done before threads
    // would have started.
    const std::size_t n = table.records.size();
    const auto launch = n < 100000 ? std::launch::deferred : std::launch::async;
    auto overlaps = std::async(launch, [&] { return findOverlaps(table.records); });
    auto duplicates = std::async(launch, [&] { return findDuplicateNames(table.records); });
    const std::size_t parts = n < 100000 ? 1 : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::future<std::vector<Finding>>> pieces;
    for (std::size_t k = 0; k < parts; ++k)
        pieces.push_back(
            std::async(launch, checkEntries, std::cref(table), n * k / parts, n * (k + 1) / parts));

    std::vector<Finding> found;
    const ArchiveHeader& header = table.header;
    if (header.count < 0)
        found.push_back(
            {Kind::NegativeCount, 0, 0, "negative entry count " + number(header.count)});
    if (table.cutShort())
        found.push_back({Kind::TableCutShort, 0, 0,
                         "table cut short: the count is " + number(header.count) +
                             ", the file holds " + number(std::int64_t(table.records.size())) +
                             " complete records"});
    for (auto& piece : pieces)
        for (Finding& finding : piece.get())
            found.push_back(std::move(finding));
    for (const IndexPair& pair : overlaps.get())
        found.push_back({Kind::Overlap, pair.index, pair.other,
                         "data overlaps the data of entry #" + number(pair.other)});
    for (const IndexPair& pair : duplicates.get())
        found.push_back(duplicateFinding(pair));
    return found;
}

std::vector<Finding> nameFindings(const std::vector<EntryRecord>& records, std::int64_t index) {
    std::vector<Finding> found;
    if (index < 1 || index > std::int64_t(records.size()))
        return found;
    if (!isFitFileName(records[std::size_t(index - 1)].name))
        found.push_back(unfitFinding(index));
    for (const IndexPair& pair : findDuplicateNames(records))
        if (pair.index == index || pair.other == index)
            found.push_back(duplicateFinding(pair));
    return found;
}

std::optional<EntrySpan> spanInside(const EntryRecord& record, std::int64_t fileLength) {
    if (record.offset < 0 || record.size < 0 ||
        (record.size > 0 && std::int64_t{record.offset} + record.size > fileLength))
        return std::nullopt;
    return EntrySpan{record.offset, record.size};
}

namespace {
// The distinct ranges of one file that a comparison needs, and each entry's place among them.
struct Ranges {
    std::vector<EntrySpan> spans;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> slots;
    std::size_t slotOf(const EntrySpan& span) {
        const auto [at, added] = slots.try_emplace({span.offset, span.size}, spans.size());
        if (added)
            spans.push_back(span);
        return at->second;
    }
};
} // namespace

std::vector<Content> compareContents(CheckedFile& olderFile, const Table& older,
                                     CheckedFile& newerFile, const Table& newer,
                                     const std::vector<EntryMatch>& matches,
                                     std::vector<DifferentHashes>* different) {
    std::vector<Content> contents(matches.size(), Content::Unpaired);
    Ranges olderRanges, newerRanges;
    std::vector<std::pair<std::size_t, std::size_t>> slots(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const EntryMatch& m = matches[i];
        if (!m.older || !m.newer)
            continue;
        const EntryRecord& was = older.records[std::size_t(m.older - 1)];
        const EntryRecord& now = newer.records[std::size_t(m.newer - 1)];
        if (was.size != now.size) {
            contents[i] = Content::OtherSize;
            continue;
        }
        const auto a = spanInside(was, older.fileLength);
        const auto b = spanInside(now, newer.fileLength);
        if (!a || !b) {
            contents[i] = Content::Unreadable;
            continue;
        }
        contents[i] = Content::Same; // until the hashes say otherwise
        slots[i] = {olderRanges.slotOf(*a), newerRanges.slotOf(*b)};
    }
    // A failure reading either names its file.
    const auto hashing = [](CheckedFile& file, const Ranges& ranges) {
        return hashEntries(file, ranges.spans);
    };
    // The two files are read side by side.
    auto olderHashing =
        std::async(std::launch::async, hashing, std::ref(olderFile), std::cref(olderRanges));
    const std::vector<std::uint64_t> newerHashes = hashing(newerFile, newerRanges);
    const std::vector<std::uint64_t> olderHashes = olderHashing.get();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (contents[i] == Content::Same &&
            olderHashes[slots[i].first] != newerHashes[slots[i].second]) {
            contents[i] = Content::Different;
            if (different != nullptr)
                different->push_back(
                    {i, olderHashes[slots[i].first], newerHashes[slots[i].second]});
        }
    }
    return contents;
}

} // namespace qb
