#pragma once
// The data of many entries, read in the order it lies in the archive through one large window,
// so that millions of small entries cost a few large reads rather than one read each.

#include "archive/commands.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace qb {

class CheckedFile;

// Calls visit(i, bytes, n) with the data of spans[i], for every i, in one or more calls of
// consecutive pieces (one call with n == 0 for an empty span). The spans must lie inside the
// archive (see locateEntry); they may be in any order and overlap.
using DataVisitor = std::function<void(std::size_t, const char*, std::size_t)>;
void readSpans(CheckedFile& archive, const std::vector<EntrySpan>& spans, const DataVisitor& visit);

// As readSpans, for count spans already in the order of their offsets, spanAt(i) the i-th: no
// sort and nothing held per span, for callers that keep their spans in a form of their own.
// spanAt is asked once for each i, in order, and span i is visited whole before i + 1 is asked.
using SpanAt = std::function<EntrySpan(std::size_t)>;
void readSortedSpans(CheckedFile& archive, std::size_t count, const SpanAt& spanAt,
                     const DataVisitor& visit);

// As readSpans, but when all the spans' data lies in one stretch of at most limit bytes, that
// stretch is read once and the spans are visited in their own order, each in one call: millions
// of small entries out of the data's order then cost no sort by offset and no jumps of a window.
void readSpansHeld(CheckedFile& archive, const std::vector<EntrySpan>& spans, std::int64_t limit,
                   const DataVisitor& visit);

} // namespace qb
