// Writing a command's output file: whole or not at all, and never over an
// existing file unless asked.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/source_reader.hpp"
#include "core/platform/whole_source.hpp"

namespace ostrel::cli {

bool output_exists(const std::string& path);

// Writes `bytes` as the whole content of `output`, as every output is written
// (OutputFile: never half-written, links followed, devices written through).
// Failure: the operating system's error text (its error naming the output
// and the operation that failed), or the refusal of the target;
// Error::cancelled() once `stop` is requested, the target untouched.
Status write_whole(const std::string& output, std::string_view bytes, std::stop_token stop = {});

// Writes the first `length` bytes of `source` as the whole content of
// `output`, as write_whole does, through a buffer of fixed size. Failures
// besides write_whole's: "Failed to read {source_path}" with the source's read
// error as its cause; "Failed to read {source_path}: it changed while it was
// read" when the source ends early or changes before the output is in place.
Status write_prefix(const std::string& output, const SourceReader& source,
                    const std::string& source_path, std::uint64_t length,
                    std::stop_token stop = {});

// The same for a source held whole, its bytes written in place (see
// whole_source.hpp): a mapped source is checked for change before the output
// is put in place.
Status write_prefix(const std::string& output, const WholeSource& source,
                    const std::string& source_path, std::uint64_t length,
                    std::stop_token stop = {});

}  // namespace ostrel::cli
