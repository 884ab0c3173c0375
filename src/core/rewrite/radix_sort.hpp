// Sorting records by an unsigned 64-bit key in linear time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

// Sorts `items` by `key_of(item)`, an unsigned 64-bit value, keeping items with
// equal keys in their order. A radix sort: time linear in the number of items.
template <class Items, class KeyOf>
void sort_by_key(Items& items, KeyOf key_of) {
    using T = typename Items::value_type;
    std::uint64_t largest = 0;
    for (const T& item : items) largest = std::max<std::uint64_t>(largest, key_of(item));
    // As few passes as digits of at most 13 bits allow, the digits as even as
    // can be: offsets in a file of tens of megabytes take two passes.
    constexpr unsigned kWidestDigit = 13;
    const auto key_bits = static_cast<unsigned>(std::bit_width(largest));
    const unsigned passes = (key_bits + kWidestDigit - 1) / kWidestDigit;
    if (passes == 0) return;
    const unsigned digit_bits = (key_bits + passes - 1) / passes;
    const std::size_t digits = std::size_t{1} << digit_bits;
    Items sorted(items.size());
    std::vector<std::size_t> next(digits + 1);
    // Least significant digit first; every pass keeps the order of equal digits.
    for (unsigned shift = 0; shift < key_bits; shift += digit_bits) {
        std::fill(next.begin(), next.end(), 0);
        for (const T& item : items) ++next[((key_of(item) >> shift) & (digits - 1)) + 1];
        for (std::size_t digit = 0; digit < digits; ++digit) next[digit + 1] += next[digit];
        for (T& item : items)
            sorted[next[(key_of(item) >> shift) & (digits - 1)]++] = std::move(item);
        items.swap(sorted);
    }
}

}  // namespace ostrel
