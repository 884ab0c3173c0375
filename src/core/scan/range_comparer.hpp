// Byte equality of ranges of one buffer, remembering what it learnt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace ostrel {

// Byte equality of two ranges of a buffer (a file). A comparison remembers how far the
// two sides agreed, per distance between them, so that comparing many long,
// overlapping bodies (a revision copied whole into the next one) stays linear.
class RangeComparer {
  public:
    explicit RangeComparer(std::string_view bytes) : bytes_(bytes) {}

    // Whether [a, a + length) and [b, b + length) hold the same bytes; a < b.
    bool equal(std::uint64_t a, std::uint64_t b, std::uint64_t length) {
        // Short ranges cost little to compare afresh, whatever their number.
        if (length <= kRememberFrom)
            return std::memcmp(bytes_.data() + a, bytes_.data() + b, length) == 0;
        auto [it, fresh] = known_.try_emplace(b - a);
        Agreement& known = it->second;
        std::uint64_t from = a;
        if (!fresh && known.begin <= a && a <= known.end) {
            if (a + length <= known.end) return true;
            if (known.differs_at_end) return false;
            from = known.end;
        } else {
            known.begin = a;
        }
        std::uint64_t stop = a + length;
        std::uint64_t diff = first_difference(from, from + (b - a), stop - from);
        known.end = diff;
        known.differs_at_end = diff < stop;
        return diff == stop;
    }

  private:
    static constexpr std::uint64_t kRememberFrom = 4096;

    struct Agreement {
        std::uint64_t begin = 0;  // [begin, end) agrees with [begin + d, end + d)
        std::uint64_t end = 0;
        bool differs_at_end = false;
    };

    std::uint64_t first_difference(std::uint64_t a, std::uint64_t b, std::uint64_t length) const {
        constexpr std::uint64_t kBlock = 4096;
        std::uint64_t done = 0;
        while (done < length) {
            std::uint64_t step = std::min(kBlock, length - done);
            if (std::memcmp(bytes_.data() + a + done, bytes_.data() + b + done, step) != 0) {
                while (bytes_[a + done] == bytes_[b + done]) ++done;
                return a + done;
            }
            done += step;
        }
        return a + length;
    }

    std::string_view bytes_;
    std::unordered_map<std::uint64_t, Agreement> known_;
};

}  // namespace ostrel
