#include "core/platform/large_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>

namespace ostrel {
namespace {

// Small and large requests, around the size where blocks come from mappings of
// whole huge pages: each is usable to its last byte and aligned for any type.
TEST(LargeAllocator, BlocksOfEverySizeAreUsableAndAligned) {
    const std::size_t huge_page = std::size_t{2} << 20;
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, huge_page - 1, huge_page,
                              huge_page + 1, 3 * huge_page + 12345}) {
        SCOPED_TRACE(bytes);
        LargeBuffer buffer(bytes);
        ASSERT_NE(buffer.data(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(std::max_align_t), 0U);
        std::memset(buffer.data(), 0xA5, bytes);
        EXPECT_EQ(static_cast<unsigned char>(buffer.data()[bytes - 1]), 0xA5);
        LargeBuffer moved = std::move(buffer);
        EXPECT_EQ(buffer.data(), nullptr);
        EXPECT_EQ(moved.size(), bytes);
    }
}

TEST(LargeAllocator, VectorsGrowAcrossTheHugePageSize) {
    LargeVector<std::uint64_t> numbers;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) numbers.push_back(i);  // 8 MB, several moves
    EXPECT_EQ(std::accumulate(numbers.begin(), numbers.end(), std::uint64_t{0}),
              std::uint64_t{999'999} * 1'000'000 / 2);
}

TEST(LargeAllocator, ImpossibleRequestsThrowBadAlloc) {
    EXPECT_THROW(LargeBuffer(SIZE_MAX - 4096), std::bad_alloc);
    LargeAllocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace ostrel
