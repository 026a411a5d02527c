#pragma once
// The fuzz targets' check: a property that does not hold ends the run with its description, so
// the fuzzer keeps the input that broke it and the replay in the test suite fails on it.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz
