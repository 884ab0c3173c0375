// What the fuzz targets share: stopping with a message when an expectation breaks.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ostrel::fuzzing {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken expectation: %s\n", what);
        std::abort();
    }
}

}  // namespace ostrel::fuzzing
