// Reading a command's source file: whole, in one blocking read, with the
// message every command gives when it cannot.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

inline constexpr const char* kNoMarkersMessage = "No %%EOF markers found. Not a valid PDF.";

// Failure: "Failed to read {path}", the system's error (naming the path) as
// its cause; Error::cancelled() once `stop` is requested.
Result<FileBytes> read_source(const std::string& path, std::stop_token stop = {});

}  // namespace ostrel
