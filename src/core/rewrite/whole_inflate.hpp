// Inflating a zlib stream whole with libdeflate, which decodes a buffer at
// once about twice as fast as zlib's streaming inflate: an object stream is
// decoded whole when a save keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class WholeInflater {
  public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    enum class Outcome {
        done,       // `out` holds the whole decoded data, its checksum verified
        too_large,  // it decodes to more than `most` bytes
        not_whole,  // not one whole, valid zlib stream (zlib's reading decides)
    };

    // Decodes the zlib stream at the start of `data` (bytes after its end are
    // ignored) into `out`, when it decodes to at most `most` bytes.
    Outcome inflate(std::string_view data, std::uint64_t most, std::string& out);
    // The same, leaving the decoded data in the inflater's own memory: `decoded`
    // views it until the next call.
    Outcome inflate(std::string_view data, std::uint64_t most, std::string_view& decoded);

  private:
    struct Decompressor;
    std::unique_ptr<Decompressor> decompressor_;
    std::unique_ptr<char[]> scratch_;  // reused from stream to stream
    std::size_t scratch_size_ = 0;
};

}  // namespace ostrel
