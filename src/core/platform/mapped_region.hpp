// A part of a file mapped read-only: its bytes read in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/platform/file_io.hpp"
#include "core/platform/mapping_guard.hpp"

namespace ostrel {

// The mapping is guarded (see mapping_guard.hpp): a file cut shorter while it
// is mapped makes cut() true instead of ending the process; its bytes are
// then unusable. Unmapped when the region goes away.
class MappedRegion {
  public:
    // The system's page size, to which offsets must be aligned.
    static std::size_t page_size();

    // Maps `length` (> 0) bytes at `offset`, a multiple of page_size(), of a
    // regular file that holds them. Nothing when the file cannot be mapped or
    // guarded: the caller reads it another way.
    static std::optional<MappedRegion> map(const FileHandle& file, std::uint64_t offset,
                                           std::size_t length);

    MappedRegion(MappedRegion&& other) noexcept
        : bytes_(std::exchange(other.bytes_, {})), guard_(std::move(other.guard_)) {}
    MappedRegion& operator=(MappedRegion&& other) noexcept {
        if (this != &other) {
            unmap();
            bytes_ = std::exchange(other.bytes_, {});
            guard_ = std::move(other.guard_);
        }
        return *this;
    }
    MappedRegion(const MappedRegion&) = delete;
    ~MappedRegion() { unmap(); }

    std::string_view bytes() const { return bytes_; }
    // Maps every page now rather than at its first read, so that reads later
    // do not stop for the system. Meant for another thread while the caller
    // reads an earlier region; pages past the file's end are left alone.
    void prefault() const;
    // Whether a read found part of the region past the file's end.
    bool cut() const { return guard_.cut(); }

  private:
    MappedRegion(std::string_view bytes, MappingGuard guard)
        : bytes_(bytes), guard_(std::move(guard)) {}
    void unmap();

    std::string_view bytes_;
    MappingGuard guard_;
};

}  // namespace ostrel
