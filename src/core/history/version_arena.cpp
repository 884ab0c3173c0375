#include "core/history/version_arena.hpp"

#include <algorithm>

namespace ostrel::history {
namespace {

// The first block grows no larger: a version that needs more takes the rest
// from the heap each time.
constexpr std::size_t kLargestFirstBlock = std::size_t{512} << 20;

}  // namespace

VersionArena::VersionArena(std::size_t first_block)
    : block_size_(first_block), block_(new std::byte[first_block]) {
    arena_.emplace(block_.get(), block_size_, &overflow_);
}

void VersionArena::release() {
    arena_->release();
    if (overflow_.taken > 0 && block_size_ < kLargestFirstBlock) {
        block_size_ = std::min(block_size_ + overflow_.taken, kLargestFirstBlock);
        block_.reset();
        block_.reset(new std::byte[block_size_]);
        arena_.emplace(block_.get(), block_size_, &overflow_);
    }
    overflow_.taken = 0;
}

void* VersionArena::Overflow::do_allocate(std::size_t bytes, std::size_t alignment) {
    taken += bytes;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void VersionArena::Overflow::do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) {
    std::pmr::new_delete_resource()->deallocate(memory, bytes, alignment);
}

}  // namespace ostrel::history
