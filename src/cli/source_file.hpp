// Reading the source file of inspect and extract: whole, in one blocking read.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel::cli {

inline constexpr const char* kNoMarkersMessage = "No %%EOF markers found. Not a valid PDF.";

// Failure: "Failed to read {path}", the system's error as its cause.
Result<FileBytes> read_source(const std::string& path);

}  // namespace ostrel::cli
