// The order a surgical save writes objects in: by number, then generation,
// then place in the file; and the latest definition of each number in it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/platform/large_allocator.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/radix_sort.hpp"

namespace ostrel {

// Object numbers of a surgical save stay below this, the cross-reference
// stream's included, so that the rows (one per number) stay a sane size.
inline constexpr std::uint64_t kLargestWrittenObjectNumber = 8'388'607;

// The largest generation a cross-reference row holds.
inline constexpr std::uint64_t kLargestGeneration = 65535;

// A sort key and what it sorts: a definition (index into the structure's) or
// a packed object (index into the packed ones). Small, so that sorting moves
// little memory.
struct Keyed {
    std::uint64_t key;
    std::uint64_t index;
};

// Orders by number, then generation (above 65535 counted as one), keeping the
// order of equal ones. Numbers above the largest a save writes share one key:
// a save refuses them anyway. A key is the number shifted past the
// generation's bits, so that the number comes back with a shift, not a division.
class IdentityOrder {
  public:
    // For generations of at most `largest_generation`.
    explicit IdentityOrder(std::uint64_t largest_generation)
        : largest_generation_(std::min(largest_generation, kLargestGeneration + 1)),
          generation_bits_(static_cast<unsigned>(std::bit_width(largest_generation_))) {}

    template <class Identity>
    LargeVector<Keyed> sorted(std::size_t count, Identity identity) const {
        LargeVector<Keyed> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto [number, generation] = identity(i);
            order[i] = {(std::min(number, kLargestWrittenObjectNumber) << generation_bits_) |
                            std::min(generation, largest_generation_),
                        i};
        }
        sort_by_key(order, [](const Keyed& keyed) { return keyed.key; });
        return order;
    }

    std::uint64_t number(const Keyed& keyed) const { return keyed.key >> generation_bits_; }

  private:
    std::uint64_t largest_generation_;
    unsigned generation_bits_;
};

// Calls `visit` with the last entry of each run of one number, in ascending
// number: the latest of that number (highest generation, then last in the file).
template <class Visit>
void for_each_latest(const LargeVector<Keyed>& order, const IdentityOrder& identity, Visit visit) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && identity.number(order[i + 1]) == identity.number(order[i]))
            continue;
        visit(order[i]);
    }
}

// The latest of `definitions` (in file order) for each number, by ascending
// number: indexes into them. Numbers above kLargestWrittenObjectNumber count
// as one.
LargeVector<std::size_t> latest_definitions(const LargeVector<Definition>& definitions);

}  // namespace ostrel
