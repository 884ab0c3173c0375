// Decoding a stream's data and judging whether it looks like page content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ostrel {

// How many decoded bytes the content test reads at most.
inline constexpr std::size_t kContentProbeBytes = 8192;

// Decodes zlib (RFC 1950) data and returns its first `keep` decoded bytes.
// With `to_end` the rest is decoded as well (and dropped), so that a corrupt
// tail is an error too; without it decoding stops once `keep` bytes are out.
// Bytes after the end of the zlib stream are ignored, and data that ends
// before the zlib stream does is not an error: what was decoded counts.
// Failure: "corrupt deflate stream", or zlib's own message.
Result<std::string> extract_stream_data(std::string_view data, std::size_t keep, bool to_end);

// True when at least 55 % of the first 4096 bytes are printable ASCII or
// tab, LF, FF, CR, and at least three distinct content operators (" BT ",
// " Tf", " q ", ...) occur in the first 8192 bytes.
bool looks_like_content(std::string_view bytes);

}  // namespace ostrel
