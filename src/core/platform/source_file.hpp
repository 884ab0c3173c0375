// Reading a command's source file, with the message every command gives when
// it cannot: whole, in one blocking read, or in pieces where they are needed.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/source_reader.hpp"

namespace ostrel {

inline constexpr const char* kNoMarkersMessage = "No %%EOF markers found. Not a valid PDF.";

// Failure: "Failed to read {path}", the system's error (naming the path) as
// its cause; Error::cancelled() once `stop` is requested.
Result<FileBytes> read_source(const std::string& path, std::stop_token stop = {});

// The source opened to be read in pieces (a pipe is read whole at once); fails as read_source.
Result<SourceReader> open_source(const std::string& path, std::stop_token stop = {});

}  // namespace ostrel
