#include "archive/entry_data.h"

#include "archive/checked_file.h"
#include "archive/radix_sort.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace qb {

namespace {
constexpr std::int64_t kWindow = 4 * 1024 * 1024;

// The spans' positions by offset, equal offsets in their own order. Mostly the table's order is
// already the data's; an archive updated in place has its data in any order, and ten million
// positions sort by radix in a fraction of the time comparisons take.
std::vector<std::size_t> byOffset(const std::vector<EntrySpan>& spans) {
    std::vector<std::size_t> order(spans.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto before = [&](std::size_t a, std::size_t b) {
        return spans[a].offset != spans[b].offset ? spans[a].offset < spans[b].offset : a < b;
    };
    if (std::is_sorted(order.begin(), order.end(), before))
        return order;
    const bool narrow = spans.size() <= UINT32_MAX &&
                        std::all_of(spans.begin(), spans.end(), [](const EntrySpan& span) {
                            return span.offset >= 0 && span.offset <= INT64_C(0xFFFFFFFF);
                        });
    if (!narrow) {
        std::sort(order.begin(), order.end(), before);
        return order;
    }
    // The offset above the position, so that equal offsets keep their order.
    std::vector<std::uint64_t> keys(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i)
        keys[i] = std::uint64_t(spans[i].offset) << 32 | i;
    sortByKey(keys, [](std::uint64_t key) { return key; });
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[i] = static_cast<std::size_t>(keys[i] & 0xFFFFFFFFu);
    return order;
}
} // namespace

void readSpans(CheckedFile& archive, const std::vector<EntrySpan>& spans,
               const DataVisitor& visit) {
    const std::vector<std::size_t> order = byOffset(spans);
    readSortedSpans(
        archive, order.size(),
        [&](std::size_t k) {
            // Out of table order every span is a miss in the cache; ask for it early.
            if (k + 16 < order.size())
                __builtin_prefetch(&spans[order[k + 16]]);
            return spans[order[k]];
        },
        [&](std::size_t k, const char* data, std::size_t n) { visit(order[k], data, n); });
}

void readSortedSpans(CheckedFile& archive, std::size_t count, const SpanAt& spanAt,
                     const DataVisitor& visit) {
    const std::int64_t length = archive.size();
    std::vector<char> window(
        static_cast<std::size_t>(std::min(kWindow, std::max<std::int64_t>(length, 1))));
    std::int64_t windowStart = 0;
    std::int64_t windowLength = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const EntrySpan span = spanAt(i);
        if (span.size == 0) {
            visit(i, window.data(), 0);
            continue;
        }
        if (span.offset >= windowStart && span.offset + span.size <= windowStart + windowLength) {
            visit(i, window.data() + (span.offset - windowStart),
                  static_cast<std::size_t>(span.size));
            continue;
        }
        if (span.size <= std::int64_t(window.size())) {
            windowStart = span.offset;
            windowLength =
                std::min<std::int64_t>(std::int64_t(window.size()), length - span.offset);
            archive.seek(windowStart);
            archive.read(window.data(), static_cast<std::size_t>(windowLength));
            visit(i, window.data(), static_cast<std::size_t>(span.size));
            continue;
        }
        // Larger than the window: through it in pieces, leaving it empty.
        windowLength = 0;
        archive.seek(span.offset);
        for (std::int64_t left = span.size; left > 0;) {
            const std::int64_t take = std::min<std::int64_t>(left, std::int64_t(window.size()));
            archive.read(window.data(), static_cast<std::size_t>(take));
            visit(i, window.data(), static_cast<std::size_t>(take));
            left -= take;
        }
    }
}

void readSpansHeld(CheckedFile& archive, const std::vector<EntrySpan>& spans, std::int64_t limit,
                   const DataVisitor& visit) {
    std::int64_t first = INT64_MAX, end = 0;
    for (const EntrySpan& span : spans) {
        if (span.size > 0) {
            first = std::min(first, span.offset);
            end = std::max(end, span.offset + span.size);
        }
    }
    if (first == INT64_MAX)
        first = end = 0;
    if (end - first > limit) {
        readSpans(archive, spans, visit);
        return;
    }
    std::vector<char> held(static_cast<std::size_t>(std::max<std::int64_t>(end - first, 1)));
    if (end > first) {
        archive.seek(first);
        archive.read(held.data(), static_cast<std::size_t>(end - first));
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Out of the data's order each span's bytes are a miss in the cache; ask for them early.
        if (i + 16 < spans.size() && spans[i + 16].size > 0)
            __builtin_prefetch(held.data() + (spans[i + 16].offset - first));
        const EntrySpan& span = spans[i];
        if (span.size == 0)
            visit(i, held.data(), 0);
        else
            visit(i, held.data() + (span.offset - first), static_cast<std::size_t>(span.size));
    }
}

} // namespace qb
