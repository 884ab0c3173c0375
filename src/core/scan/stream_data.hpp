// Decoding a stream's data and judging whether it looks like page content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ostrel {

// How many decoded bytes the content test reads at most.
inline constexpr std::size_t kContentProbeBytes = 8192;

// A zlib (RFC 1950) decoder whose state is reused from one stream to the next.
class ZlibDecoder {
  public:
    ZlibDecoder();
    ~ZlibDecoder();
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    // Decodes `data`, handing each decoded piece to `take`, which returns false
    // to stop early. Bytes after the end of the zlib stream are ignored, and
    // data that ends before the zlib stream does is not an error. Failure:
    // "corrupt deflate stream", or zlib's own message.
    template <class Take>
    Status decode(std::string_view data, Take take) {
        return decode_with(data, &take, [](void* taker, std::string_view piece) {
            return (*static_cast<Take*>(taker))(piece);
        });
    }

    // Whether the stream's data decodes to content-like text: its first
    // kContentProbeBytes decoded bytes pass looks_like_content and the rest
    // decodes without error (decoding stops as soon as the answer is no).
    bool decodes_to_content(std::string_view data);

  private:
    Status decode_with(std::string_view data, void* taker, bool (*take)(void*, std::string_view));
    struct State;
    State* state_;
};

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
