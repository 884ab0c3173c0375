// Byte equality of ranges of one file, remembering what it learnt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"
#include "core/scan/block_cache.hpp"

namespace ostrel {

// Byte equality of two ranges of a file, read back from it (through a cache
// of its blocks) a piece at a time.
// A comparison remembers how far the two sides agreed, per distance between
// them, so that comparing many long, overlapping bodies (a revision copied
// whole into the next one) stays linear.
class RangeComparer {
  public:
    explicit RangeComparer(BlockCache& bytes) : bytes_(bytes) {
        if (!bytes.in_memory()) {
            scratch_a_ = std::make_unique_for_overwrite<char[]>(kBlock);
            scratch_b_ = std::make_unique_for_overwrite<char[]>(kBlock);
        }
    }

    // Whether [a, a + length) and [b, b + length) hold the same bytes; a < b.
    // Failure: the file's read error.
    Result<bool> equal(std::uint64_t a, std::uint64_t b, std::uint64_t length) {
        // Short ranges cost little to compare afresh, whatever their number.
        if (length <= kRememberFrom) {
            Result<std::uint64_t> diff = first_difference(a, b, length);
            if (!diff) return std::move(diff).error();
            return *diff == a + length;
        }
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
        Result<std::uint64_t> diff = first_difference(from, from + (b - a), stop - from);
        if (!diff) {
            known_.erase(it);
            return std::move(diff).error();
        }
        known.end = *diff;
        known.differs_at_end = *diff < stop;
        return *diff == stop;
    }

  private:
    static constexpr std::uint64_t kRememberFrom = 4096;
    static constexpr std::size_t kBlock = 65536;

    struct Agreement {
        std::uint64_t begin = 0;  // [begin, end) agrees with [begin + d, end + d)
        std::uint64_t end = 0;
        bool differs_at_end = false;
    };

    // Where [a, a + length) first differs from [b, b + length), as an offset
    // from a's side; a + length when nowhere.
    Result<std::uint64_t> first_difference(std::uint64_t a, std::uint64_t b, std::uint64_t length) {
        std::uint64_t done = 0;
        while (done < length) {
            const auto step =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - done));
            Result<std::string_view> x = bytes_.view_exactly(a + done, step, scratch_a_.get());
            if (!x) return std::move(x).error();
            // The next read may reuse the block this view lies in.
            if (x->data() != scratch_a_.get() && scratch_a_) {
                std::memcpy(scratch_a_.get(), x->data(), step);
                x = std::string_view(scratch_a_.get(), step);
            }
            Result<std::string_view> y = bytes_.view_exactly(b + done, step, scratch_b_.get());
            if (!y) return std::move(y).error();
            if (std::memcmp(x->data(), y->data(), step) != 0) {
                std::size_t k = 0;
                while ((*x)[k] == (*y)[k]) ++k;
                return a + done + k;
            }
            done += step;
        }
        return a + length;
    }

    BlockCache& bytes_;
    std::unique_ptr<char[]> scratch_a_, scratch_b_;
    std::unordered_map<std::uint64_t, Agreement> known_;
};

}  // namespace ostrel
