// The order a surgical save writes objects in: by number, then generation,
// then place in the file; and the latest of each number in it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/platform/large_allocator.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/radix_sort.hpp"

namespace ostrel {

// Object numbers of a surgical save stay below this, the cross-reference
// stream's included, so that the rows (one per number) stay a sane size.
inline constexpr std::uint64_t kLargestWrittenObjectNumber = 8'388'607;

// The largest generation a cross-reference row holds.
inline constexpr std::uint64_t kLargestGeneration = 65535;

namespace identity_detail {

// A sort key and the index of what it sorts. Small, so that sorting moves little memory.
struct Keyed {
    std::uint64_t key;
    std::uint64_t index;
};

// The latest by sorting the keys "number above generation" (the number comes
// back with a shift), for numbers too sparse for a table.
template <class Identity>
LargeVector<std::size_t> latest_by_sorting(std::size_t count, Identity identity,
                                           std::uint64_t largest_generation) {
    const auto generation_bits = static_cast<unsigned>(std::bit_width(largest_generation));
    LargeVector<Keyed> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [number, generation] = identity(i);
        order[i] = {(number << generation_bits) | generation, i};
    }
    sort_by_key(order, [](const Keyed& keyed) { return keyed.key; });
    LargeVector<std::size_t> latest;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The last of a run of one number is its latest.
        if (i + 1 < order.size() &&
            (order[i + 1].key >> generation_bits) == (order[i].key >> generation_bits))
            continue;
        latest.push_back(order[i].index);
    }
    return latest;
}

// The latest through a table by number: one pass over the items and one over the numbers.
template <class Identity>
LargeVector<std::size_t> latest_by_table(std::size_t count, Identity identity,
                                         std::uint64_t largest_number) {
    constexpr std::size_t kNone = SIZE_MAX;
    LargeVector<std::size_t> best(static_cast<std::size_t>(largest_number) + 1, kNone);
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [number, generation] = identity(i);
        std::size_t& at = best[static_cast<std::size_t>(number)];
        if (at == kNone) {
            ++numbers;
        } else if (identity(at).second > generation) {
            continue;
        }
        at = i;
    }
    LargeVector<std::size_t> latest;
    latest.reserve(numbers);
    for (std::size_t at : best) {
        if (at != kNone) latest.push_back(at);
    }
    return latest;
}

}  // namespace identity_detail

// The latest of `count` items for each number, by ascending number: the
// indexes (0 .. count-1) of the one of the highest generation, and of those
// the last. `identity(i)` gives item i's number and generation. Generations
// above 65535 count as one, and so do numbers above kLargestWrittenObjectNumber
// (a save refuses them anyway).
template <class Identity>
LargeVector<std::size_t> latest_by_number(std::size_t count, Identity identity) {
    const auto clamped = [&](std::size_t i) {
        const auto [number, generation] = identity(i);
        return std::pair(std::min<std::uint64_t>(number, kLargestWrittenObjectNumber),
                         std::min<std::uint64_t>(generation, kLargestGeneration + 1));
    };
    std::uint64_t largest_number = 0;
    std::uint64_t largest_generation = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [number, generation] = clamped(i);
        largest_number = std::max(largest_number, number);
        largest_generation = std::max(largest_generation, generation);
    }
    // A table costs a word per number: worth it while numbers are about as
    // many as the items, as in any file a program wrote.
    if (largest_number <= 2 * std::uint64_t{count} + 4096)
        return identity_detail::latest_by_table(count, clamped, largest_number);
    return identity_detail::latest_by_sorting(count, clamped, largest_generation);
}

// The latest of `definitions` (in file order) for each number, as latest_by_number.
LargeVector<std::size_t> latest_definitions(const LargeVector<Definition>& definitions);

}  // namespace ostrel
