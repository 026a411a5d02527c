#include "archive/entry_data.h"

#include "archive/checked_file.h"

#include <algorithm>
#include <numeric>

namespace qb {

namespace {
constexpr std::int64_t kWindow = 4 * 1024 * 1024;
}

void readSpans(CheckedFile& archive, const std::vector<EntrySpan>& spans,
               const DataVisitor& visit) {
    std::vector<std::size_t> order(spans.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto byOffset = [&](std::size_t a, std::size_t b) {
        return spans[a].offset != spans[b].offset ? spans[a].offset < spans[b].offset : a < b;
    };
    // Mostly the table's order is already the data's.
    if (!std::is_sorted(order.begin(), order.end(), byOffset))
        std::sort(order.begin(), order.end(), byOffset);
    const std::int64_t length = archive.size();
    std::vector<char> window(
        static_cast<std::size_t>(std::min(kWindow, std::max<std::int64_t>(length, 1))));
    std::int64_t windowStart = 0;
    std::int64_t windowLength = 0;
    for (const std::size_t i : order) {
        const EntrySpan& span = spans[i];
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

} // namespace qb
