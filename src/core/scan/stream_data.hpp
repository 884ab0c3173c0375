// Decoding a stream's data and judging whether it looks like page content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"
#include "core/scan/block_cache.hpp"

namespace ostrel {

// How many decoded bytes the content test reads at most.
inline constexpr std::size_t kContentProbeBytes = 8192;

// How much decoding one scan may do, and the signal to stop. Every byte a
// decoder takes in and every byte it puts out is charged; once the allowance
// is spent, decoding ends where it is, as if the data ended there. A scan gets
// 64 times its input, at least 64 MiB: ordinary files stay far below that
// (their streams do not overlap and rarely expand 64 times), while streams
// that all run into one shared deflate bomb cost no more than the bomb once.
class DecodeAllowance {
  public:
    static constexpr std::uint64_t kMinimum = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kPerInputByte = 64;

    explicit DecodeAllowance(std::uint64_t bytes = UINT64_MAX, std::stop_token stop = {})
        : left_(bytes), stop_(std::move(stop)) {}
    static DecodeAllowance for_input(std::uint64_t input_size, std::stop_token stop = {}) {
        std::uint64_t scaled =
            input_size > UINT64_MAX / kPerInputByte ? UINT64_MAX : input_size * kPerInputByte;
        return DecodeAllowance(std::max(kMinimum, scaled), std::move(stop));
    }

    bool spent() const { return left_ == 0; }
    bool stop_requested() const { return stop_.stop_requested(); }
    void charge(std::uint64_t bytes) { left_ -= std::min(left_, bytes); }

  private:
    std::uint64_t left_;
    std::stop_token stop_;
};

// A zlib (RFC 1950) decoder whose state is reused from one stream to the next.
class ZlibDecoder {
  public:
    ZlibDecoder();
    ~ZlibDecoder();
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    // Decodes `data`, handing each decoded piece to `take`, which returns false
    // to stop early. Bytes after the end of the zlib stream are ignored, and
    // data that ends before the zlib stream does is not an error. The work is
    // charged to `allowance`, if given: once it is spent, decoding ends as if
    // the data ended there. Failure: "corrupt deflate stream", zlib's own
    // message, or Error::cancelled() once the allowance's stop is requested.
    template <class Take>
    Status decode(std::string_view data, Take take, DecodeAllowance* allowance = nullptr) {
        BlockCache memory(ByteSource::of_memory(data));
        return decode(memory, 0, data.size(), take, allowance);
    }
    // The same for `length` bytes of `source` at `offset`, read a slice at a
    // time; failures also include the source's read error.
    template <class Take>
    Status decode(BlockCache& source, std::uint64_t offset, std::uint64_t length, Take take,
                  DecodeAllowance* allowance = nullptr) {
        return decode_with(source, offset, length, &take, &call<Take>, allowance, SIZE_MAX);
    }

    // As decode(), for the first `most` decoded bytes only: no more is
    // inflated, so errors in the data past them go unseen.
    template <class Take>
    Status decode_prefix(std::string_view data, std::size_t most, Take take) {
        BlockCache memory(ByteSource::of_memory(data));
        return decode_with(memory, 0, data.size(), &take, &call<Take>, nullptr, most);
    }

    // Whether the stream's data decodes to content-like text: its first
    // kContentProbeBytes decoded bytes pass looks_like_content and the rest
    // decodes without error (decoding stops as soon as the answer is no).
    // Past the allowance the stream is judged from what was decoded by then;
    // a stopped decode answers no (the caller sees the stop itself).
    bool decodes_to_content(std::string_view data, DecodeAllowance* allowance = nullptr);
    // The same for `length` bytes of `source` at `offset`; fails only with the source's read error.
    Result<bool> decodes_to_content(BlockCache& source, std::uint64_t offset, std::uint64_t length,
                                    DecodeAllowance* allowance = nullptr);

  private:
    template <class Take>
    static bool call(void* taker, std::string_view piece) {
        return (*static_cast<Take*>(taker))(piece);
    }
    Status decode_with(BlockCache& source, std::uint64_t offset, std::uint64_t length, void* taker,
                       bool (*take)(void*, std::string_view), DecodeAllowance* allowance,
                       std::size_t most);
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
