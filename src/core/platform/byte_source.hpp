// Bytes read where they are needed: from an open file, or from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

// A view of the bytes of a file that is read through the system at each
// request, or of bytes already in memory (then nothing is copied). Neither the
// file nor the memory is owned: they must outlive the source.
class ByteSource {
  public:
    static ByteSource of_memory(std::string_view bytes) { return ByteSource(bytes, nullptr); }
    static ByteSource of_file(const FileHandle& file) { return ByteSource({}, &file); }

    bool in_memory() const { return file_ == nullptr; }
    // The file read, or null for memory.
    const FileHandle* file() const { return file_; }

    // Up to `size` bytes at `offset`, fewer only at the end: a view into the
    // memory, or into `scratch` (room for `size` bytes) where a file's are
    // read. Failure: the system's read error, naming the file.
    Result<std::string_view> view(std::uint64_t offset, std::size_t size, char* scratch) const {
        if (file_ == nullptr) {
            if (offset >= memory_.size()) return std::string_view();
            return memory_.substr(offset, size);
        }
        Result<std::size_t> got = read_at(*file_, offset, scratch, size);
        if (!got) return std::move(got).error();
        return std::string_view(scratch, *got);
    }

    // Exactly `size` bytes at `offset`, which the caller knows the source to
    // hold: fewer mean the file got shorter since, an error of kind source_changed.
    Result<std::string_view> view_exactly(std::uint64_t offset, std::size_t size,
                                          char* scratch) const {
        Result<std::string_view> got = view(offset, size, scratch);
        if (got && got->size() < size)
            return Error(ErrorKind::source_changed, "The file changed while it was read");
        return got;
    }

  private:
    ByteSource(std::string_view memory, const FileHandle* file) : memory_(memory), file_(file) {}

    std::string_view memory_;
    const FileHandle* file_;
};

}  // namespace ostrel
