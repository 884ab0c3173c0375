// Writing a command's output file: whole or not at all, and never over an
// existing file unless asked.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ostrel::cli {

bool output_exists(const std::string& path);

// Writes `bytes` as the whole content of `output`, as every output is written
// (OutputFile: never half-written, links followed, devices written through).
// Failure: the operating system's error text (its error naming the output
// and the operation that failed), or the refusal of the target;
// Error::cancelled() once `stop` is requested, the target untouched.
Status write_whole(const std::string& output, std::string_view bytes, std::stop_token stop = {});

}  // namespace ostrel::cli
