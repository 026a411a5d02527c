#pragma once
// An in-place most-significant-digit radix sort (an American flag sort) by a 64-bit key, for the
// millions of keys the table checks and comparisons sort: a few linear passes instead of
// n log n comparisons that miss the cache, and no second array as large as the first, so that
// sorting ten million keys costs no memory beyond the keys. Leading digits that every key shares
// are skipped; the buckets a pass leaves are sorted by several threads, each taking the next
// one waiting, the large ones split again into buckets of their own.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace radix {

// Below this many items a comparison sort is quicker than another pass.
constexpr std::size_t kSmall = 192;
// Buckets at least this large go back to the threads instead of being sorted on at once.
constexpr std::size_t kShared = std::size_t{1} << 14;

struct Task {
    std::size_t from;
    std::size_t to;
    int shift; // every item of [from, to) has the same bits above shift + 8
};

// Puts [from, to) in order of the eight bits of the key from shift up, then hands each bucket of
// more than one item on with the next eight bits, or sorts it by comparison when it is small.
template <typename T, typename Key, typename Hand>
void sortBucket(T* items, Task task, const Key& key, const Hand& hand) {
    const auto less = [&](const T& a, const T& b) { return key(a) < key(b); };
    for (;;) {
        const std::size_t n = task.to - task.from;
        T* base = items + task.from;
        if (n <= kSmall) {
            std::sort(base, base + n, less);
            return;
        }
        const auto digitOf = [&](const T& item) {
            return static_cast<std::size_t>((key(item) >> task.shift) & 0xFF);
        };
        std::array<std::size_t, 257> start{};
        for (std::size_t i = 0; i < n; ++i)
            ++start[digitOf(base[i]) + 1];
        const bool one = std::find(start.begin() + 1, start.end(), n) != start.end();
        if (one) {
            // Every item has these bits alike: on to the next ones, nothing moved.
            if (task.shift == 0)
                return;
            task.shift = std::max(task.shift - 8, 0);
            continue;
        }
        for (std::size_t d = 0; d < 256; ++d)
            start[d + 1] += start[d];
        // Each item taken from where it stands to the next free place of its bucket, the one
        // found there carried on in its turn, until a bucket's own item comes back to it.
        std::array<std::size_t, 256> next;
        std::copy(start.begin(), start.end() - 1, next.begin());
        for (std::size_t d = 0; d < 256; ++d) {
            while (next[d] < start[d + 1]) {
                T carried = base[next[d]];
                for (std::size_t b = digitOf(carried); b != d; b = digitOf(carried))
                    std::swap(carried, base[next[b]++]);
                base[next[d]++] = carried;
            }
        }
        if (task.shift == 0)
            return;
        for (std::size_t d = 0; d < 256; ++d)
            if (start[d + 1] - start[d] > 1)
                hand(Task{task.from + start[d], task.from + start[d + 1],
                          std::max(task.shift - 8, 0)});
        return;
    }
}

} // namespace radix

// Sorts items by key(item), a std::uint64_t, ascending. Items of equal keys end in no particular
// order: a caller that needs one among them puts it in the key (a position in the low bits).
template <typename T, typename Allocator, typename Key>
void sortByKey(std::vector<T, Allocator>& items, const Key& key) {
    const std::size_t n = items.size();
    if (n < 2)
        return;
    // Tables are mostly in the order their keys give; then one reading tells it. It also tells
    // the bits that vary, so that the first pass takes the highest eight of them: offsets in an
    // archive of a few hundred megabytes then spread over every bucket, not a dozen.
    const std::uint64_t first = key(items.front());
    std::uint64_t varying = 0, previous = first;
    bool sorted = true;
    for (const T& item : items) {
        const std::uint64_t k = key(item);
        sorted = sorted && previous <= k;
        previous = k;
        varying |= k ^ first;
    }
    if (sorted)
        return;
    int top = 0;
    while (top < 56 && (varying >> (top + 8)) != 0)
        ++top;
    T* const data = items.data();
    const std::size_t threads =
        n < (1 << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (threads == 1) {
        std::vector<radix::Task> waiting{{0, n, top}};
        while (!waiting.empty()) {
            const radix::Task task = waiting.back();
            waiting.pop_back();
            radix::sortBucket(data, task, key,
                              [&](const radix::Task& bucket) { waiting.push_back(bucket); });
        }
        return;
    }
    // Buckets waiting for a thread; a thread sorts the small ones it makes on its own.
    std::mutex lock;
    std::condition_variable wake;
    std::vector<radix::Task> waiting{{0, n, top}};
    std::size_t busy = 0;
    const auto work = [&] {
        std::vector<radix::Task> own;
        const auto hand = [&](const radix::Task& bucket) {
            if (bucket.to - bucket.from < radix::kShared) {
                own.push_back(bucket);
                return;
            }
            {
                const std::lock_guard<std::mutex> held(lock);
                waiting.push_back(bucket);
            }
            wake.notify_one();
        };
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return !waiting.empty() || busy == 0; });
            if (waiting.empty())
                break;
            const radix::Task task = waiting.back();
            waiting.pop_back();
            ++busy;
            held.unlock();
            radix::sortBucket(data, task, key, hand);
            while (!own.empty()) {
                const radix::Task small = own.back();
                own.pop_back();
                radix::sortBucket(data, small, key, hand);
            }
            held.lock();
            if (--busy == 0 && waiting.empty())
                wake.notify_all();
        }
    };
    std::vector<std::thread> running;
    for (std::size_t t = 1; t < threads; ++t)
        running.emplace_back(work);
    work();
    for (std::thread& thread : running)
        thread.join();
}

} // namespace qb
