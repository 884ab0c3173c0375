// Small reads of a file, served from blocks kept after their first read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"

namespace ostrel {

// A scan reads back small pieces of the file: each redefinition's body and
// the object's earlier one, the start of stream data; many small reads at
// scattered places, one system call each without this. Blocks are kept in a
// fixed number of slots (direct-mapped), so the memory stays the same
// whatever the file. Measured with bench/scan_bench: on bench/data/many.pdf
// 51,000 reads become 1,200 and the scan as fast as from memory; on
// headers-8mb (every fourth definition repeats an earlier number) the scan
// takes two thirds of the time it takes without.
class BlockCache {
  public:
    static constexpr std::size_t kBlock = std::size_t{64} << 10;
    static constexpr std::size_t kSlots = 256;

    explicit BlockCache(ByteSource bytes) : bytes_(bytes) {}

    bool in_memory() const { return bytes_.in_memory(); }

    // Exactly `size` bytes at `offset` (see ByteSource::view_exactly): a view
    // into a kept block when they lie in one, valid until the next call; else
    // read into `scratch`.
    Result<std::string_view> view_exactly(std::uint64_t offset, std::size_t size, char* scratch) {
        const std::uint64_t block = offset / kBlock;
        if (bytes_.in_memory() || (offset + size - 1) / kBlock != block || size == 0)
            return bytes_.view_exactly(offset, size, scratch);
        if (!memory_) {
            memory_ = std::make_unique_for_overwrite<char[]>(kBlock * kSlots);
            held_.assign(kSlots, Held{});
        }
        Held& held = held_[block % kSlots];
        if (!held.data) {
            // Slots get their memory in the order they are first used, so a scan
            // that reads back few blocks touches few pages.
            held.data = memory_.get() + slots_used_++ * kBlock;
        }
        if (!held.valid || held.block != block) {
            held.valid = false;
            Result<std::string_view> got = bytes_.view(block * kBlock, kBlock, held.data);
            if (!got) return std::move(got).error();
            held.block = block;
            held.length = got->size();
            held.valid = true;
        }
        const std::size_t at = offset - block * kBlock;
        if (at + size > held.length)
            return Error(ErrorKind::source_changed, "The file changed while it was read");
        return std::string_view(held.data + at, size);
    }

  private:
    struct Held {
        std::uint64_t block = 0;
        std::size_t length = 0;
        bool valid = false;
        char* data = nullptr;  // the slot's block of memory, once it has one
    };

    ByteSource bytes_;
    std::unique_ptr<char[]> memory_;
    std::vector<Held> held_;
    std::size_t slots_used_ = 0;
};

}  // namespace ostrel
