#pragma once
// Work that nobody needs to wait for, such as the last close of a large file whose blocks the
// file system then frees: it runs in order on a thread of its own, and whatever is left of it
// runs before the program ends.

#include <functional>

namespace qb {

// Hands work over, which must not throw. Where no thread can be started, or a good many pieces
// of work wait already, it runs at once.
void runInBackground(std::function<void()> work);

// Waits until all work handed over so far has run.
void finishBackgroundWork();

} // namespace qb
