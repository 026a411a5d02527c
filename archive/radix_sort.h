#pragma once
// A stable least-significant-digit radix sort, for the millions of fixed-size keys the table
// checks and comparisons sort: a few linear passes instead of n log n comparisons that miss the
// cache. A pass whose digit is the same in every item is skipped, so keys that share a prefix or
// lie in a narrow range cost fewer passes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb {

// Sorts items by digits 0..passes-1 of 16 bits each, digit(item, 0) the least significant; items
// whose digits are all equal keep their order.
template <typename T, typename Digit>
void radixSort(std::vector<T>& items, std::size_t passes, Digit digit) {
    if (items.size() < 2)
        return;
    std::vector<T> other(items.size());
    std::vector<std::uint32_t> counts(1 << 16);
    for (std::size_t pass = 0; pass < passes; ++pass) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const T& item : items)
            ++counts[digit(item, pass)];
        if (counts[digit(items.front(), pass)] == items.size())
            continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& count : counts) {
            const std::uint32_t here = count;
            count = sum;
            sum += here;
        }
        for (const T& item : items)
            other[counts[digit(item, pass)]++] = item;
        items.swap(other);
    }
}

} // namespace qb
