#include "core/platform/mapped_region.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace ostrel {

std::size_t MappedRegion::page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::optional<MappedRegion> MappedRegion::map(const FileHandle& file, std::uint64_t offset,
                                              std::size_t length) {
    void* at =
        ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.fd(), static_cast<off_t>(offset));
    if (at == MAP_FAILED) return std::nullopt;
    std::optional<MappingGuard> guard = MappingGuard::guard(static_cast<const char*>(at), length);
    if (!guard) {
        ::munmap(at, length);
        return std::nullopt;
    }
    return MappedRegion({static_cast<const char*>(at), length}, std::move(*guard));
}

void MappedRegion::unmap() {
    if (bytes_.empty()) return;
    // Unguarded first: the addresses may be mapped again by anyone once unmapped.
    guard_ = MappingGuard();
    ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
    bytes_ = {};
}

void MappedRegion::prefault() const {
#ifdef MADV_POPULATE_READ
    // Fails with EFAULT, rather than raising SIGBUS, at a page past the file's
    // end; an older kernel does not know the advice. Either way reads map the
    // pages that are left as they come.
    (void)::madvise(const_cast<char*>(bytes_.data()), bytes_.size(), MADV_POPULATE_READ);
#endif
}

}  // namespace ostrel
