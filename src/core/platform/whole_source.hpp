// A source whose reader needs every byte at once: a regular file mapped in
// place, without a copy, else (a pipe, a FIFO, a file that cannot be mapped)
// read whole into memory.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/mapped_region.hpp"

namespace ostrel {

class WholeSource {
  public:
    // Opens `path` as read_source does; fails as it does.
    static Result<WholeSource> open(const std::string& path, std::stop_token stop = {});
    // Takes a source already opened for reading and not read from yet.
    // Failure: the system's error, or read_all's.
    static Result<WholeSource> of(FileHandle file, std::stop_token stop = {});

    // Valid while the source lives.
    std::string_view bytes() const { return region_ ? region_->bytes() : read_.view(); }
    bool mapped() const { return region_.has_value(); }

    // Fails with kSourceChangedWhileReadMessage (kind source_changed) when a
    // mapped file is no longer what it was when mapped: cut shorter (a read
    // found zeros in place of the bytes past the cut), or written since
    // (another size or modification time). Bytes read whole never change.
    // Meant after the bytes have been read, and before anything made from them
    // is kept.
    Status check_unchanged() const;

  private:
    WholeSource(FileHandle file, std::optional<MappedRegion> region,
                std::optional<FileIdentity> identity, FileBytes read)
        : file_(std::move(file)),
          region_(std::move(region)),
          identity_(std::move(identity)),
          read_(std::move(read)) {}

    FileHandle file_;
    std::optional<MappedRegion> region_;
    std::optional<FileIdentity> identity_;  // of a mapped file, when mapped
    FileBytes read_;                        // the bytes, when not mapped
};

}  // namespace ostrel
