#pragma once
// The POSIX host's translation of the system's error numbers into the program's I/O codes, one
// table for every call, declared so that it can be checked number by number.

namespace qb {

// 0 for 0; errors without a code of their own get 1000 + error, so they never pass for one of
// the fixed codes.
int ioCode(int error);

} // namespace qb
