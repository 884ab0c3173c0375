// Reads of a file mapping that survive the file getting shorter.
//
// A read of a mapped page that lies wholly past the file's end raises SIGBUS,
// which by default ends the process. A region guarded here is safe to read
// instead: a process-wide SIGBUS handler maps a page of zeros over the page
// that faulted, records that the region was cut, and lets the read go on,
// whichever thread made it. The owner checks the record after reading and
// treats the bytes as unusable. Faults outside every guarded region go to the
// handler that was there before.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace ostrel {

class MappingGuard {
  public:
    // Guards [begin, begin + length), which must stay mapped while the guard
    // lives. Installs the handler if it is not the current one (Python's
    // faulthandler or a sanitizer may have put theirs over it since). Nothing
    // when the handler cannot be installed or too many regions are guarded
    // already: the caller reads the file another way.
    static std::optional<MappingGuard> guard(const char* begin, std::size_t length);

    MappingGuard() = default;  // guards nothing
    MappingGuard(MappingGuard&& other) noexcept : slot_(std::exchange(other.slot_, kNone)) {}
    MappingGuard& operator=(MappingGuard&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::exchange(other.slot_, kNone);
        }
        return *this;
    }
    MappingGuard(const MappingGuard&) = delete;
    ~MappingGuard() { release(); }

    // Whether a read of the region found part of it past the file's end.
    bool cut() const;

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit MappingGuard(std::size_t slot) : slot_(slot) {}
    void release();
    std::size_t slot_ = kNone;
};

}  // namespace ostrel
