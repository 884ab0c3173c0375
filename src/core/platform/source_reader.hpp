// A source read in pieces where they are needed, so that what a command holds
// does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

// A regular file is read from the system at each request. A pipe or FIFO
// cannot be read twice: it is read whole when opened (up to kPipeReadLimit,
// as read_all does) and served from memory.
class SourceReader {
  public:
    // Takes a source opened with open_for_reading. Failures: those of
    // read_all for a pipe, the system's error for a file.
    static Result<SourceReader> open(FileHandle file, std::stop_token stop = {});

    // Its bytes, valid while the reader lives.
    ByteSource bytes() const {
        return kept_ ? ByteSource::of_memory(kept_->view()) : ByteSource::of_file(file_);
    }

    // Up to `size` bytes at `offset` into `buffer`; fewer only at the end of
    // the source. Failure: the system's read error, naming the file.
    Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

    // Fails with kSourceChangedWhileReadMessage when the file is no longer
    // what it was when opened (another size or modification time); a pipe,
    // read once, never changes.
    Status check_unchanged() const;

  private:
    SourceReader(FileHandle file, std::optional<FileIdentity> identity,
                 std::optional<FileBytes> kept)
        : file_(std::move(file)), identity_(std::move(identity)), kept_(std::move(kept)) {}

    FileHandle file_;
    std::optional<FileIdentity> identity_;  // of a regular file, when opened
    std::optional<FileBytes> kept_;         // the whole content of a pipe
};

inline constexpr std::string_view kSourceChangedWhileReadMessage =
    "The file changed while it was read";

}  // namespace ostrel
