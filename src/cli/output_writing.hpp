// Writing a command's output file: whole or not at all, and never over an
// existing file unless asked.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ostrel::cli {

bool output_exists(const std::string& path);

// Writes `bytes` as the whole content of `output`, as every output is written
// (OutputFile: never half-written, links followed, devices written through).
// Failure: the operating system's error text, or the refusal of the target.
Status write_whole(const std::string& output, std::string_view bytes);

}  // namespace ostrel::cli
