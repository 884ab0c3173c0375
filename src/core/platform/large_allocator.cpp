#include "core/platform/large_allocator.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace ostrel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the heap serves better; above, whole huge pages are worth it.
constexpr std::size_t kLargeFrom = kHugePage;

// Whole huge pages: the system places a mapping of such a length at a huge
// page boundary, so that all of it can be backed by huge pages.
std::size_t mapped_length(std::size_t bytes) {
    return bytes > SIZE_MAX - (kHugePage - 1) ? bytes : (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes < kLargeFrom) return ::operator new(bytes);
    void* memory = ::mmap(nullptr, mapped_length(bytes), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE) && !defined(OSTREL_NO_HUGE_PAGES)
    ::madvise(memory, mapped_length(bytes),
              MADV_HUGEPAGE);  // a hint: without it the pages are just small
#endif
    return memory;
}

void free_large(void* memory, std::size_t bytes) noexcept {
    if (!memory) return;
    if (bytes < kLargeFrom) {
        ::operator delete(memory);
    } else {
        ::munmap(memory, mapped_length(bytes));
    }
}

void discard_large(void* memory, std::size_t bytes, std::size_t offset,
                   std::size_t length) noexcept {
    if (!memory || bytes < kLargeFrom || offset >= bytes) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = (offset + page - 1) / page * page;
    const std::size_t end =
        std::min(bytes, offset + std::min(length, bytes - offset)) / page * page;
    if (first >= end) return;
    // A hint: pages not given back only stay in use.
    (void)::madvise(static_cast<char*>(memory) + first, end - first, MADV_DONTNEED);
}

}  // namespace ostrel
