// The memory a version's definitions are read into: a monotonic arena emptied
// when the reading moves on to the next version. Its first block grows to what
// the largest version so far needed, so that a file of large versions reuses
// memory it has already touched instead of mapping and faulting in new blocks
// for every version.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>

namespace ostrel::history {

class VersionArena {
  public:
    explicit VersionArena(std::size_t first_block);
    VersionArena(const VersionArena&) = delete;
    VersionArena& operator=(const VersionArena&) = delete;

    std::pmr::memory_resource& resource() { return *arena_; }
    // Frees everything read into it.
    void release();

  private:
    // Counts what the arena takes beyond its first block.
    class Overflow : public std::pmr::memory_resource {
      public:
        std::size_t taken = 0;

      private:
        void* do_allocate(std::size_t bytes, std::size_t alignment) override;
        void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
            return this == &other;
        }
    };

    std::size_t block_size_;
    std::unique_ptr<std::byte[]> block_;
    Overflow overflow_;
    std::optional<std::pmr::monotonic_buffer_resource> arena_;
};

}  // namespace ostrel::history
