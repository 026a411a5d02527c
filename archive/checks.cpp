#include "archive/checks.h"

#include "archive/edit.h"
#include "archive/hash.h"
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

namespace {
// An entry's data as the overlap sweep needs it, in 12 bytes: ten million of them stay small.
// The end fits, as offset and size are both below 2^31.
struct Span {
    std::uint32_t start;
    std::uint32_t index;
    std::uint32_t end;
    // By start, and among equal starts in table order.
    std::uint64_t key() const { return std::uint64_t{start} << 32 | index; }
};

bool holdsBytes(const EntryRecord& r) {
    return r.offset >= 0 && r.size > 0;
}

Span spanOf(const EntryRecord& r, std::size_t position) {
    return {std::uint32_t(r.offset), std::uint32_t(position + 1),
            std::uint32_t(std::int64_t{r.offset} + r.size)};
}

// Sweeping by start, an entry overlaps something earlier exactly when it starts before the
// furthest end seen so far; that entry is the one to name.
template <typename Spans> std::vector<IndexPair> sweepOverlaps(Spans& spans) {
    sortByKey(spans, [](const Span& span) { return span.key(); });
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
} // namespace

std::vector<IndexPair> findOverlaps(const std::vector<EntryRecord>& records) {
    std::vector<Span> spans;
    spans.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (holdsBytes(records[i]))
            spans.push_back(spanOf(records[i], i));
    return sweepOverlaps(spans);
}

namespace {
// A name as two integers, read as the name up to its first zero with the bytes after it as zero
// (as normalizedName), so that names compare as integers, not byte strings.
struct NameBits {
    std::uint64_t high = 0;
    std::uint32_t low = 0;
    bool operator==(const NameBits& other) const { return high == other.high && low == other.low; }
    bool operator<(const NameBits& other) const {
        return high != other.high ? high < other.high : low < other.low;
    }
};

NameBits nameBits(const NameField& field) {
    NameBits out;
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

// An entry as the grouping by name sorts it, in 8 bytes: a hash of its name above its index
// (from 1), so that equal names come together in table order. The names themselves are looked
// up only where two keys share a hash.
using NameKey = std::uint64_t;

NameKey nameKey(const NameField& field, std::size_t position) {
    const NameBits bits = nameBits(field);
    const std::uint64_t mixed = (bits.high ^ (std::uint64_t{bits.low} << 29)) * 0x9E3779B97F4A7C15u;
    return (mixed >> 32) << 32 | std::uint64_t(position + 1);
}
std::uint32_t hashOf(NameKey key) {
    return static_cast<std::uint32_t>(key >> 32);
}
std::uint32_t indexOf(NameKey key) {
    return static_cast<std::uint32_t>(key);
}

// Runs of one hash put in order of name, table order kept within a name. nameOf(index) gives
// the name field of an entry of such a run.
template <typename Keys, typename NameOf> void orderRuns(Keys& keys, const NameOf& nameOf) {
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t end = i + 1;
        while (end < keys.size() && hashOf(keys[end]) == hashOf(keys[i]))
            ++end;
        if (end - i > 1)
            std::stable_sort(keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(end),
                             [&](NameKey a, NameKey b) {
                                 return nameBits(nameOf(indexOf(a))) < nameBits(nameOf(indexOf(b)));
                             });
        i = end;
    }
}

// The keys of the records from the first-th on, grouped: by hash, then name, then table order.
// Read by several threads, each over a slice, so that the fresh memory is touched in parallel.
std::vector<NameKey> byName(const std::vector<EntryRecord>& records, std::size_t first = 0) {
    const std::size_t n = records.size() - first;
    std::vector<NameKey> keys(n);
    const std::size_t threads =
        n < (1 << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const auto fill = [&](std::size_t t) {
        for (std::size_t i = n * t / threads; i < n * (t + 1) / threads; ++i)
            keys[i] = nameKey(records[first + i].name, first + i);
    };
    std::vector<std::thread> running;
    for (std::size_t t = 1; t < threads; ++t)
        running.emplace_back(fill, t);
    fill(0);
    for (std::thread& thread : running)
        thread.join();
    sortByKey(keys, [](NameKey key) { return key; });
    orderRuns(keys,
              [&](std::uint32_t index) -> const NameField& { return records[index - 1].name; });
    return keys;
}

// Every entry whose name an earlier one has too, paired with the first of that name, by index.
template <typename Keys, typename NameOf>
std::vector<IndexPair> duplicatesIn(const Keys& sorted, const NameOf& nameOf) {
    std::vector<IndexPair> found;
    const auto same = [&](NameKey a, NameKey b) {
        return hashOf(a) == hashOf(b) &&
               nameBits(nameOf(indexOf(a))) == nameBits(nameOf(indexOf(b)));
    };
    for (std::size_t i = 1, first = 0; i < sorted.size(); ++i) {
        if (!same(sorted[i], sorted[first]))
            first = i;
        else
            found.push_back({indexOf(sorted[i]), indexOf(sorted[first])});
    }
    std::sort(found.begin(), found.end(),
              [](const IndexPair& a, const IndexPair& b) { return a.index < b.index; });
    return found;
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
            matches[k] = {std::int32_t(k + 1), std::int32_t(k + 1)};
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
        const std::vector<NameKey> b = byName(newer, same);
        const std::vector<NameKey> a = sortingOlder.get();
        const auto before = [&](NameKey x, const std::vector<EntryRecord>& xs, NameKey y,
                                const std::vector<EntryRecord>& ys) {
            if (hashOf(x) != hashOf(y))
                return hashOf(x) < hashOf(y);
            return nameBits(xs[indexOf(x) - 1].name) < nameBits(ys[indexOf(y) - 1].name);
        };
        // Names of one hash lie in one slice of hashes, so slices by hash merge on their own
        // threads; every index is written by the one thread whose slice holds its name.
        const std::size_t threads =
            a.size() + b.size() < (1 << 17)
                ? 1
                : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        const auto startOf = [](const std::vector<NameKey>& items, std::uint64_t hash) {
            return std::size_t(std::partition_point(items.begin(), items.end(),
                                                    [&](NameKey x) { return hashOf(x) < hash; }) -
                               items.begin());
        };
        const auto merge = [&](std::size_t t) {
            const std::uint64_t low = (std::uint64_t{1} << 32) * t / threads;
            const std::uint64_t high = (std::uint64_t{1} << 32) * (t + 1) / threads;
            const std::size_t aEnd = startOf(a, high), bEnd = startOf(b, high);
            for (std::size_t i = startOf(a, low), j = startOf(b, low); i < aEnd && j < bEnd;) {
                // Names of the same hash are read from the tables, in no order: ask early.
                if (i + 16 < aEnd && j + 16 < bEnd) {
                    __builtin_prefetch(&older[indexOf(a[i + 16]) - 1]);
                    __builtin_prefetch(&newer[indexOf(b[j + 16]) - 1]);
                }
                if (before(a[i], older, b[j], newer)) {
                    ++i;
                } else if (before(b[j], newer, a[i], older)) {
                    ++j;
                } else {
                    olderOf[indexOf(b[j])] = indexOf(a[i]);
                    placeOfOlder[indexOf(a[i])] = indexOf(b[j]);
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
    std::vector<std::uint64_t> removed; // its place above its index
    for (std::size_t k = same + 1; k < placeOfOlder.size(); ++k) {
        if (!placeOfOlder[k]) {
            placeOfOlder[k] = placeOfOlder[k - 1];
            removed.push_back(std::uint64_t{placeOfOlder[k]} << 32 | k);
        }
    }
    sortByKey(removed, [](std::uint64_t key) { return key; });
    std::vector<EntryMatch> matches;
    matches.reserve(newer.size() + removed.size());
    std::size_t r = 0;
    const auto removedAt = [&](std::uint64_t place) {
        for (; r < removed.size() && removed[r] >> 32 == place; ++r)
            matches.push_back({std::int32_t(removed[r] & 0xFFFFFFFFu), 0});
    };
    removedAt(0);
    for (std::size_t j = 1; j < olderOf.size(); ++j) {
        matches.push_back({std::int32_t(olderOf[j]), std::int32_t(j)});
        removedAt(j);
    }
    return matches;
}

std::vector<std::int32_t> nameOccurrences(const std::vector<EntryRecord>& records) {
    // Equal names lie together in table order, so each one's place in its run is its k.
    const std::vector<NameKey> sorted = byName(records);
    std::vector<std::int32_t> occurrences(records.size());
    std::int32_t k = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        k = i > 0 && hashOf(sorted[i]) == hashOf(sorted[i - 1]) &&
                    sameName(records[indexOf(sorted[i]) - 1].name,
                             records[indexOf(sorted[i - 1]) - 1].name)
                ? k + 1
                : 1;
        occurrences[indexOf(sorted[i]) - 1] = k;
    }
    return occurrences;
}

std::vector<IndexPair> findDuplicateNames(const std::vector<EntryRecord>& records) {
    return duplicatesIn(byName(records), [&](std::uint32_t index) -> const NameField& {
        return records[index - 1].name;
    });
}

bool isFitFileName(const NameField& name) {
    // Most names are plain letters, digits, dots, "_" and "-", which no system changes: such a
    // name is fit unless it ends in a dot or its part before the first dot is three or four
    // long, as the names of devices are. The rest take the whole way, at a cost that tells at
    // ten million names.
    const std::string_view bytes = nameView(name);
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    };
    const std::size_t stem = std::min(bytes.find('.'), bytes.size());
    if (!bytes.empty() && bytes.back() != '.' && stem != 3 && stem != 4 &&
        std::all_of(bytes.begin(), bytes.end(), plain))
        return true;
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
// Leaves a vector's new elements unset, so that one of millions is not cleared before its
// threads fill it.
template <typename T> struct Unset : std::allocator<T> {
    template <typename U> struct rebind { using other = Unset<U>; };
    template <typename U, typename... Args> void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(at)) U;
        else
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// The checks of a table that comes in pieces, holding of each entry only the 20 bytes the sorts
// need: where its data lies, and its name's key.
class TableChecks {
public:
    TableChecks(const ArchiveHeader& header, std::int64_t fileLength, std::size_t records)
        : m_header(header), m_fileLength(fileLength), m_dataStart(tableEnd(header)),
          m_spans(records), m_names(records) {}

    // The count records from position first on (from 0), recordAt(i) the i-th of them: each
    // one's own checks, on several threads for a large piece, and its keys.
    template <typename RecordAt>
    void add(std::size_t count, std::size_t first, const RecordAt& recordAt) {
        const std::size_t threads =
            count < (1 << 15) ? 1
                              : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
        std::vector<std::vector<Finding>> found(threads);
        const auto check = [&](std::size_t t) {
            for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i)
                checkEntry(recordAt(i), first + i, found[t]);
        };
        std::vector<std::thread> running;
        for (std::size_t t = 1; t < threads; ++t)
            running.emplace_back(check, t);
        check(0);
        for (std::thread& thread : running)
            thread.join();
        for (std::vector<Finding>& piece : found)
            for (Finding& finding : piece)
                m_found.push_back(std::move(finding));
    }

    // All findings, in checkTable's order, for the records entries added. recordsAt(indexes),
    // for indexes from 1 in ascending order, gives their records: those of entries that share a
    // hash of their name, and those the overlaps and duplicates name.
    template <typename RecordsAt>
    std::vector<Finding> finish(std::size_t records, const RecordsAt& recordsAt) {
        using Kind = Finding::Kind;
        m_spans.resize(records);
        m_names.resize(records);
        // Entries that hold no bytes were left with an end of 0.
        m_spans.erase(std::remove_if(m_spans.begin(), m_spans.end(),
                                     [](const Span& span) { return span.end == 0; }),
                      m_spans.end());
        // The two sorts side by side: each sorts in place, so that costs no memory.
        auto sweeping = std::async(std::launch::async, [&] {
            std::vector<IndexPair> pairs = sweepOverlaps(m_spans);
            decltype(m_spans)().swap(m_spans);
            return pairs;
        });
        sortByKey(m_names, [](NameKey key) { return key; });
        const std::vector<IndexPair> overlaps = sweeping.get();
        std::vector<std::uint32_t> shared;
        for (std::size_t i = 0; i < m_names.size(); ++i)
            if ((i > 0 && hashOf(m_names[i]) == hashOf(m_names[i - 1])) ||
                (i + 1 < m_names.size() && hashOf(m_names[i]) == hashOf(m_names[i + 1])))
                shared.push_back(indexOf(m_names[i]));
        const Looked named(std::move(shared), recordsAt);
        const auto nameOf = [&](std::uint32_t index) -> const NameField& {
            return named.at(index).name;
        };
        orderRuns(m_names, nameOf);
        const std::vector<IndexPair> duplicates = duplicatesIn(m_names, nameOf);
        decltype(m_names)().swap(m_names);

        std::vector<std::uint32_t> named2;
        for (const std::vector<IndexPair>* pairs : {&overlaps, &duplicates})
            for (const IndexPair& pair : *pairs)
                named2.push_back(std::uint32_t(pair.index));
        const Looked about(std::move(named2), recordsAt);

        std::vector<Finding> found;
        if (m_header.count < 0)
            found.push_back(
                {Kind::NegativeCount, 0, 0, "negative entry count " + number(m_header.count), {}});
        if (std::int64_t{m_header.count} > std::int64_t(records))
            found.push_back({Kind::TableCutShort,
                             0,
                             0,
                             "table cut short: the count is " + number(m_header.count) +
                                 ", the file holds " + number(std::int64_t(records)) +
                                 " complete records",
                             {}});
        for (Finding& finding : m_found)
            found.push_back(std::move(finding));
        for (const IndexPair& pair : overlaps)
            found.push_back({Kind::Overlap, pair.index, pair.other,
                             "data overlaps the data of entry #" + number(pair.other),
                             about.at(std::uint32_t(pair.index))});
        for (const IndexPair& pair : duplicates) {
            found.push_back(duplicateFinding(pair));
            found.back().record = about.at(std::uint32_t(pair.index));
        }
        return found;
    }

private:
    // The records of some entries, by index.
    struct Looked {
        template <typename RecordsAt>
        Looked(std::vector<std::uint32_t> wanted, const RecordsAt& recordsAt)
            : indexes(std::move(wanted)) {
            std::sort(indexes.begin(), indexes.end());
            indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
            records = recordsAt(indexes);
        }
        const EntryRecord& at(std::uint32_t index) const {
            return records[std::size_t(std::lower_bound(indexes.begin(), indexes.end(), index) -
                                       indexes.begin())];
        }
        std::vector<std::uint32_t> indexes;
        std::vector<EntryRecord> records;
    };

    void checkEntry(const EntryRecord& r, std::size_t position, std::vector<Finding>& found) {
        using Kind = Finding::Kind;
        const auto index = std::int64_t(position) + 1;
        m_names[position] = nameKey(r.name, position);
        m_spans[position] = holdsBytes(r) ? spanOf(r, position) : Span{0, 0, 0};
        if (r.offset < 0)
            found.push_back(
                {Kind::NegativeOffset, index, 0, "negative offset " + number(r.offset), r});
        if (r.size < 0)
            found.push_back({Kind::NegativeSize, index, 0, "negative size " + number(r.size), r});
        if (holdsBytes(r)) {
            const std::int64_t end = std::int64_t{r.offset} + r.size;
            if (end > m_fileLength)
                found.push_back({Kind::PastEnd, index, 0,
                                 "data past the end of the file: it ends at " + number(end) +
                                     ", the file is " + number(m_fileLength) + " bytes",
                                 r});
            if (r.offset < m_dataStart)
                found.push_back({Kind::OverTable, index, 0,
                                 "data over the header or the table: it starts at " +
                                     number(r.offset) + ", the table ends at " +
                                     number(m_dataStart),
                                 r});
        }
        if (!isFitFileName(r.name)) {
            found.push_back(unfitFinding(index));
            found.back().record = r;
        }
    }

    ArchiveHeader m_header;
    std::int64_t m_fileLength;
    std::int64_t m_dataStart;
    std::vector<Span, Unset<Span>> m_spans;       // by position, until finish
    std::vector<NameKey, Unset<NameKey>> m_names; // by position, until finish
    std::vector<Finding> m_found;                 // each entry's own, in table order
};

constexpr std::size_t kPieceRecords = std::size_t{1} << 18;
} // namespace

std::vector<Finding> checkTable(const Table& table) {
    const std::vector<EntryRecord>& records = table.records;
    TableChecks checks(table.header, table.fileLength, records.size());
    for (std::size_t first = 0; first < records.size(); first += kPieceRecords)
        checks.add(std::min(kPieceRecords, records.size() - first), first,
                   [&](std::size_t i) -> const EntryRecord& { return records[first + i]; });
    return checks.finish(records.size(), [&](const std::vector<std::uint32_t>& indexes) {
        std::vector<EntryRecord> out;
        out.reserve(indexes.size());
        for (const std::uint32_t index : indexes)
            out.push_back(records[index - 1]);
        return out;
    });
}

ArchiveCheck checkArchive(CheckedFile& archive, const TableProgress& progress) {
    ArchiveCheck result;
    archive.seek(0);
    const ArchiveHeader header = readArchiveHeader(archive);
    const std::int64_t fileLength = archive.size();
    const auto fitting = static_cast<std::size_t>(recordsThatFit(fileLength, header.count));
    TableChecks checks(header, fileLength, fitting);
    // Each piece checked while the next one is read.
    std::vector<std::uint8_t> bytes, next;
    std::size_t read = 0;
    std::future<void> checking;
    try {
        while (read < fitting) {
            const std::size_t take = std::min(kPieceRecords, fitting - read);
            next.resize(take * std::size_t(kRecordSize));
            archive.seek(kHeaderSize + kRecordSize * std::int64_t(read));
            archive.read(next.data(), next.size());
            if (checking.valid())
                checking.get();
            bytes.swap(next);
            checking = std::async(std::launch::async, [&checks, &bytes, take, read] {
                checks.add(take, read, [&](std::size_t i) {
                    return decodeRecord(bytes.data() + i * std::size_t(kRecordSize));
                });
            });
            read += take;
            if (progress)
                progress(std::int64_t(read), std::int64_t(fitting));
        }
    } catch (const IoError& error) {
        // A file cut shorter while it is read holds the records read so far, as readTable has.
        if (error.code() != io::ReadBeyondEnd)
            throw;
    }
    if (checking.valid())
        checking.get();
    std::vector<std::uint8_t>().swap(bytes);
    std::vector<std::uint8_t>().swap(next);
    result.records = std::int64_t(read);
    result.findings = checks.finish(read, [&](const std::vector<std::uint32_t>& indexes) {
        return readRecords(archive, indexes);
    });
    return result;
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
// A range of one side that a comparison reads, for the pair of match, in 12 bytes a pair; once
// hashed, the hash in place of the range.
struct Piece {
    Piece() {} // NOLINT(modernize-use-equals-default): = default would clear millions
    Piece(std::uint32_t o, std::uint32_t s, std::uint32_t m) : offset(o), size(s), match(m) {}
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t match;
    // Equal ranges together, in the order they lie in the file.
    std::uint64_t range() const { return std::uint64_t{offset} << 32 | size; }
    std::uint64_t hash() const { return range(); }
    void setHash(std::uint64_t hash) {
        offset = std::uint32_t(hash >> 32);
        size = std::uint32_t(hash);
    }
};

// The pieces of one side, each distinct range hashed once and the file read in the order its
// data lies, then put back in match order with their hashes.
void hashPieces(CheckedFile& file, std::vector<Piece>& pieces) {
    sortByKey(pieces, [](const Piece& piece) { return piece.range(); });
    std::size_t ranges = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        ranges += i == 0 || pieces[i].range() != pieces[i - 1].range();
    // The ranges are asked for in order, each hashed before the next: at is the first piece of
    // the one asked for, and its pieces take the hash in place of the range.
    // A failure reading names its file.
    std::size_t at = 0;
    hashSortedSpans(
        file, ranges,
        [&](std::size_t) {
            return EntrySpan{pieces[at].offset, pieces[at].size};
        },
        [&](std::size_t, std::uint64_t hash) {
            const std::uint64_t range = pieces[at].range();
            for (; at < pieces.size() && pieces[at].range() == range; ++at)
                pieces[at].setHash(hash);
        });
    sortByKey(pieces, [](const Piece& piece) { return std::uint64_t{piece.match}; });
}

// Runs work(from, to) over [0, n) in slices on several threads.
template <typename Work> void inSlices(std::size_t n, const Work& work) {
    const std::size_t threads =
        n < (1 << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> running;
    for (std::size_t t = 1; t < threads; ++t)
        running.emplace_back(work, n * t / threads, n * (t + 1) / threads);
    work(std::size_t{0}, n / threads);
    for (std::thread& thread : running)
        thread.join();
}
} // namespace

std::vector<Content> compareContents(CheckedFile& olderFile, const Table& older,
                                     CheckedFile& newerFile, const Table& newer,
                                     const std::vector<EntryMatch>& matches,
                                     std::vector<DifferentHashes>* different) {
    std::vector<Content> contents(matches.size(), Content::Unpaired);
    inSlices(matches.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const EntryMatch& m = matches[i];
            if (!m.older || !m.newer)
                continue;
            const EntryRecord& was = older.records[std::size_t(m.older - 1)];
            const EntryRecord& now = newer.records[std::size_t(m.newer - 1)];
            if (was.size != now.size)
                contents[i] = Content::OtherSize;
            else if (!spanInside(was, older.fileLength) || !spanInside(now, newer.fileLength))
                contents[i] = Content::Unreadable;
            else
                contents[i] = Content::Same; // until the hashes say otherwise
        }
    });
    const std::size_t pairs =
        std::size_t(std::count(contents.begin(), contents.end(), Content::Same));
    // Each side's pieces in match order, then hashed; the two sides side by side.
    const auto side = [&](CheckedFile& file, const Table& table, bool newerSide) {
        std::vector<Piece> pieces(pairs);
        std::size_t next = 0;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            if (contents[i] != Content::Same)
                continue;
            const EntryRecord& r =
                table.records[std::size_t((newerSide ? matches[i].newer : matches[i].older) - 1)];
            pieces[next++] = {std::uint32_t(r.offset), std::uint32_t(r.size), std::uint32_t(i)};
        }
        hashPieces(file, pieces);
        return pieces;
    };
    auto hashingOlder =
        std::async(std::launch::async, side, std::ref(olderFile), std::cref(older), false);
    std::vector<Piece> newerPieces;
    try {
        newerPieces = side(newerFile, newer, true);
    } catch (...) {
        // The older side's failure, when both fail, is the one told, as the older is read first.
        hashingOlder.get();
        throw;
    }
    const std::vector<Piece> olderPieces = hashingOlder.get();
    for (std::size_t k = 0; k < pairs; ++k) {
        const Piece& was = olderPieces[k];
        const Piece& now = newerPieces[k];
        if (was.hash() != now.hash()) {
            contents[was.match] = Content::Different;
            if (different != nullptr)
                different->push_back({was.match, was.hash(), now.hash()});
        }
    }
    return contents;
}

} // namespace qb
