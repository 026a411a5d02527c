#include "archive/checks.h"

#include "archive/names.h"

#include <algorithm>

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
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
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
struct Named {
    NameField name;
    std::uint32_t index;
};

// The records sorted by name, then by table order.
std::vector<Named> byName(const std::vector<EntryRecord>& records) {
    std::vector<Named> named(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        named[i] = {normalizedName(records[i].name), static_cast<std::uint32_t>(i + 1)};
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        return a.name != b.name ? a.name < b.name : a.index < b.index;
    });
    return named;
}
} // namespace

std::vector<EntryMatch> matchEntries(const std::vector<EntryRecord>& older,
                                     const std::vector<EntryRecord>& newer) {
    const std::vector<Named> a = byName(older);
    const std::vector<Named> b = byName(newer);
    std::vector<EntryMatch> matches;
    matches.reserve(std::max(a.size(), b.size()));
    // Sorted by name and then table order, the k-th of a name meets the k-th of that name.
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].name < b[j].name)) {
            matches.push_back({a[i++].index, 0});
        } else if (i == a.size() || b[j].name < a[i].name) {
            matches.push_back({0, b[j++].index});
        } else {
            matches.push_back({a[i++].index, b[j++].index});
        }
    }
    // Newer order; an entry only in the older goes where its older neighbour went. Ordering by
    // the older index among those keeps removed runs in their own order.
    std::vector<std::int64_t> placeOfOlder(older.size() + 1, 0);
    for (const EntryMatch& m : matches)
        if (m.older && m.newer)
            placeOfOlder[static_cast<std::size_t>(m.older)] = m.newer;
    std::int64_t lastPlace = 0;
    for (std::size_t k = 1; k < placeOfOlder.size(); ++k) {
        if (placeOfOlder[k])
            lastPlace = placeOfOlder[k];
        else
            placeOfOlder[k] = lastPlace;
    }
    const auto key = [&](const EntryMatch& m) {
        // Removed entries sort just after the newer entry their predecessor matched.
        return m.newer ? std::pair<std::int64_t, std::int64_t>{m.newer, 0}
                       : std::pair<std::int64_t, std::int64_t>{
                             placeOfOlder[static_cast<std::size_t>(m.older)], m.older};
    };
    std::sort(matches.begin(), matches.end(),
              [&](const EntryMatch& x, const EntryMatch& y) { return key(x) < key(y); });
    return matches;
}

std::vector<IndexPair> findDuplicateNames(const std::vector<EntryRecord>& records) {
    const std::vector<Named> named = byName(records);
    std::vector<IndexPair> found;
    for (std::size_t i = 1, first = 0; i < named.size(); ++i) {
        if (named[i].name != named[first].name)
            first = i;
        else
            found.push_back({named[i].index, named[first].index});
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

std::vector<Finding> checkTable(const Table& table) {
    using Kind = Finding::Kind;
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
    const std::int64_t dataStart = tableEnd(header);
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        const EntryRecord& r = table.records[i];
        const auto index = std::int64_t(i) + 1;
        if (r.offset < 0)
            found.push_back(
                {Kind::NegativeOffset, index, 0, "negative offset " + number(r.offset)});
        if (r.size < 0)
            found.push_back({Kind::NegativeSize, index, 0, "negative size " + number(r.size)});
        if (r.offset >= 0 && r.size >= 0) {
            const std::int64_t end = std::int64_t{r.offset} + r.size;
            if (r.size > 0 && end > table.fileLength)
                found.push_back({Kind::PastEnd, index, 0,
                                 "data past the end of the file: it ends at " + number(end) +
                                     ", the file is " + number(table.fileLength) + " bytes"});
            if (r.size > 0 && r.offset < dataStart)
                found.push_back({Kind::OverTable, index, 0,
                                 "data over the header or the table: it starts at " +
                                     number(r.offset) + ", the table ends at " +
                                     number(dataStart)});
        }
        if (!isFitFileName(r.name))
            found.push_back(
                {Kind::UnfitName, index, 0, "the name cannot be a file name as it stands"});
    }
    for (const IndexPair& pair : findOverlaps(table.records))
        found.push_back({Kind::Overlap, pair.index, pair.other,
                         "data overlaps the data of entry #" + number(pair.other)});
    for (const IndexPair& pair : findDuplicateNames(table.records))
        found.push_back({Kind::DuplicateName, pair.index, pair.other,
                         "duplicate name, first held by entry #" + number(pair.other)});
    return found;
}

} // namespace qb
