#pragma once
// A stable least-significant-digit radix sort, for the millions of fixed-size keys the table
// checks and comparisons sort: a few linear passes instead of n log n comparisons that miss the
// cache, each pass counted and scattered by several threads, each over a slice of its own. A
// pass whose digit is the same in every item is skipped, so keys that share a prefix or lie in a
// narrow range cost fewer passes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace qb {

// Sorts items by bytes 0..passes-1 of their key, digit(item, 0) the least significant; items
// whose digits are all equal keep their order.
template <typename T, typename Digit>
void radixSort(std::vector<T>& items, std::size_t passes, Digit digit) {
    const std::size_t n = items.size();
    if (n < 2)
        return;
    const std::size_t threads =
        n < (1 << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const auto from = [&](std::size_t t) { return n * t / threads; };
    const auto inParallel = [&](auto work) {
        std::vector<std::thread> running;
        for (std::size_t t = 1; t < threads; ++t)
            running.emplace_back(work, t);
        work(std::size_t{0});
        for (std::thread& thread : running)
            thread.join();
    };
    // Whether a digit varies does not change as the items move, so one reading tells it for
    // every pass.
    std::vector<std::vector<std::array<std::size_t, 256>>> seen(
        threads, std::vector<std::array<std::size_t, 256>>(passes));
    inParallel([&](std::size_t t) {
        for (std::size_t pass = 0; pass < passes; ++pass)
            seen[t][pass].fill(0);
        for (std::size_t i = from(t); i < from(t + 1); ++i)
            for (std::size_t pass = 0; pass < passes; ++pass)
                ++seen[t][pass][digit(items[i], pass)];
    });
    std::vector<T> other;
    std::vector<std::array<std::size_t, 256>> at(threads);
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const std::uint8_t any = digit(items.front(), pass);
        std::size_t all = 0;
        for (std::size_t t = 0; t < threads; ++t)
            all += seen[t][pass][any];
        if (all == n)
            continue;
        inParallel([&](std::size_t t) {
            at[t].fill(0);
            for (std::size_t i = from(t); i < from(t + 1); ++i)
                ++at[t][digit(items[i], pass)];
        });
        // Where each slice's items of each digit go: after every smaller digit, and after the
        // same digit's items of the slices before.
        std::size_t sum = 0;
        for (std::size_t d = 0; d < 256; ++d) {
            for (std::size_t t = 0; t < threads; ++t) {
                const std::size_t here = at[t][d];
                at[t][d] = sum;
                sum += here;
            }
        }
        other.resize(n);
        inParallel([&](std::size_t t) {
            std::array<std::size_t, 256>& next = at[t];
            for (std::size_t i = from(t); i < from(t + 1); ++i)
                other[next[digit(items[i], pass)]++] = items[i];
        });
        items.swap(other);
    }
}

} // namespace qb
