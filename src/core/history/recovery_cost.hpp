// What the object syntax library's reading of a damaged prefix costs, in
// bytes read, so that reading a file with a broken chain version by version
// stays within a bound.
//
// Without a usable cross-reference chain the library rebuilds the prefix by
// reading it through, and it reads a run of consecutive lines that start with
// '%' again from each of those lines: a run of n such lines costs about n²
// of its steps (a million lines of "%%EOF" would take hours).
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::history {

class RecoveryCost {
  public:
    explicit RecoveryCost(std::string_view bytes) : bytes_(bytes) {}

    // The cost of rebuilding the prefix [0, end); ends must not decrease from
    // one call to the next.
    std::uint64_t of_prefix(std::uint64_t end);

  private:
    std::string_view bytes_;
    std::uint64_t read_to_ = 0;      // lines before this are counted
    std::uint64_t closed_runs_ = 0;  // the sum of n² over runs that ended
    std::uint64_t open_run_ = 0;     // comment lines in the run under way
};

}  // namespace ostrel::history
