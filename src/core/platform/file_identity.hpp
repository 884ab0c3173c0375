// Telling whether a file is still the one that was read, without reading it all again.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

// Where a file lives (device and inode), its size and modification time, and
// a few of its bytes. The bytes catch what the times miss: a rewrite in place
// within the clock's resolution, or by a tool that sets the old time again.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::uint64_t sample_offset = 0;
    std::string sample;  // the file's bytes from sample_offset on
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The open file's identity as it is now, without a sample (the caller, which
// has the bytes, chooses it). Failure: the operating system's error.
Result<FileIdentity> identify(const FileHandle& file);

// Whether the open file still has the recorded identity, sample included.
// Failure: the operating system's error.
Result<bool> has_identity(const FileHandle& file, const FileIdentity& recorded);

}  // namespace ostrel
