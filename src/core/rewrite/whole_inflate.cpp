#include "core/rewrite/whole_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>

namespace ostrel {
namespace {

// The first guess of a stream's decoded size, as a multiple of its encoded
// size; a guess too small costs a decoding into four times the room.
constexpr std::uint64_t kFirstExpansion = 8;
constexpr std::uint64_t kSmallestRoom = std::uint64_t{64} << 10;

}  // namespace

struct WholeInflater::Decompressor {
    libdeflate_decompressor* state = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (state) libdeflate_free_decompressor(state);
    }
};

WholeInflater::WholeInflater() : decompressor_(std::make_unique<Decompressor>()) {}
WholeInflater::~WholeInflater() = default;

WholeInflater::Outcome WholeInflater::inflate(std::string_view data, std::uint64_t most,
                                              std::string& out) {
    std::string_view decoded;
    const Outcome outcome = inflate(data, most, decoded);
    if (outcome == Outcome::done) out.assign(decoded);
    return outcome;
}

WholeInflater::Outcome WholeInflater::inflate(std::string_view data, std::uint64_t most,
                                              std::string_view& decoded) {
    if (!decompressor_->state) return Outcome::not_whole;
    std::uint64_t room = std::min(most, std::max(kSmallestRoom, kFirstExpansion * data.size()));
    for (;;) {
        // One byte more than allowed shows that the data goes on past it.
        const auto size = static_cast<std::size_t>(room + 1);
        if (scratch_size_ < size) {
            scratch_ = std::make_unique_for_overwrite<char[]>(size);
            scratch_size_ = size;
        }
        std::size_t read = 0;
        std::size_t written = 0;
        const libdeflate_result result = libdeflate_zlib_decompress_ex(
            decompressor_->state, data.data(), data.size(), scratch_.get(), size, &read, &written);
        if (result == LIBDEFLATE_SUCCESS) {
            if (written > most) return Outcome::too_large;
            decoded = std::string_view(scratch_.get(), written);
            return Outcome::done;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return Outcome::not_whole;
        if (room >= most) return Outcome::too_large;
        room = std::min(most, 4 * room);
    }
}

}  // namespace ostrel
