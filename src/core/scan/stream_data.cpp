#include "core/scan/stream_data.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace ostrel {
namespace {

constexpr std::size_t kPrintableProbeBytes = 4096;
constexpr float kPrintableShare = 0.55f;
constexpr int kOperatorsNeeded = 3;
constexpr std::size_t kInputSlice = std::size_t{1} << 20;
constexpr std::size_t kFirstFileSlice = std::size_t{16} << 10;

// Every token starts with a space; some end with one. Order is irrelevant to
// the count but kept as listed for the reader.
constexpr std::array<std::string_view, 29> kOperatorTokens = {
    " BT ", " ET ", " Tj", " TJ", " Tf", " Td", " TD", " Tm", " Tc", " Tw",
    " TL",  " Tr",  " Ts", " q ", " Q ", " cm", " Do", " re", " m ", " l ",
    " c ",  " h ",  " S ", " s ", " f ", " f*", " B ", " B*", " n ",
};

// A token as four bytes to compare with the four bytes at a position, with a
// mask for tokens of three. Token bytes are never zero, so a position near the
// end, read with zeros past it, cannot match a longer token.
struct TokenPattern {
    std::uint32_t bytes = 0;
    std::uint32_t mask = 0;
};

constexpr std::array<TokenPattern, kOperatorTokens.size()> kTokenPatterns = [] {
    std::array<TokenPattern, kOperatorTokens.size()> patterns{};
    for (std::size_t t = 0; t < kOperatorTokens.size(); ++t) {
        for (std::size_t i = 0; i < kOperatorTokens[t].size(); ++i) {
            patterns[t].bytes |= std::uint32_t{static_cast<unsigned char>(kOperatorTokens[t][i])}
                                 << (8 * i);
            patterns[t].mask |= std::uint32_t{0xFF} << (8 * i);
        }
    }
    return patterns;
}();

// The bytes that can follow the space of a token: most spaces in page content
// precede a number and are passed over with one look-up.
constexpr std::array<bool, 256> kTokenSecondBytes = [] {
    std::array<bool, 256> second{};
    for (std::string_view token : kOperatorTokens)
        second[static_cast<unsigned char>(token[1])] = true;
    return second;
}();

// Up to four bytes of `text` from `at` on, the first in the lowest byte, zeros past the end.
std::uint32_t four_bytes_at(std::string_view text, std::size_t at) {
    std::uint32_t word = 0;
    const std::size_t available = std::min<std::size_t>(4, text.size() - at);
    for (std::size_t i = 0; i < available; ++i) {
        word |= std::uint32_t{static_cast<unsigned char>(text[at + i])} << (8 * i);
    }
    return word;
}

}  // namespace

struct ZlibDecoder::State {
    z_stream stream{};
    bool ready = false;
    std::array<unsigned char, 16384> chunk;
    std::unique_ptr<char[]> slice;  // input read from a file, made when first needed
};

ZlibDecoder::ZlibDecoder() : state_(new State) {
    state_->ready = inflateInit(&state_->stream) == Z_OK;
}

ZlibDecoder::~ZlibDecoder() {
    if (state_->ready) inflateEnd(&state_->stream);
    delete state_;
}

Status ZlibDecoder::decode_with(BlockCache& source, std::uint64_t offset, std::uint64_t length,
                                void* taker, bool (*take)(void*, std::string_view),
                                DecodeAllowance* allowance, std::size_t most) {
    if (!state_->ready || inflateReset(&state_->stream) != Z_OK)
        return Error("zlib could not start");
    if (!source.in_memory() && !state_->slice)
        state_->slice = std::make_unique_for_overwrite<char[]>(kInputSlice);
    z_stream& stream = state_->stream;
    stream.avail_in = 0;  // a reset keeps whatever input the last stream left unread
    std::uint64_t left = length;
    // Input read from a file starts with a small slice, as most streams are
    // judged from their first few kilobytes, and grows; while small, slices
    // end at the cache's block ends, so that they come from its blocks.
    std::size_t slice_size = source.in_memory() ? kInputSlice : kFirstFileSlice;
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            // Input goes in by slices, so that one call cannot run long on
            // data that decodes to nothing, past a stop or the allowance.
            auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice_size));
            if (slice_size <= BlockCache::kBlock)
                part =
                    std::min<std::size_t>(part, BlockCache::kBlock - offset % BlockCache::kBlock);
            slice_size = std::min(kInputSlice, 2 * slice_size);
            Result<std::string_view> slice = source.view_exactly(offset, part, state_->slice.get());
            if (!slice) return std::move(slice).error();
            stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(slice->data()));
            stream.avail_in = static_cast<uInt>(part);
            offset += part;
            left -= part;
        }
        if (allowance) {
            if (allowance->stop_requested()) return Error::cancelled();
            if (allowance->spent()) return {};
        }
        if (most == 0) return {};
        const std::size_t room = std::min(state_->chunk.size(), most);
        stream.next_out = state_->chunk.data();
        stream.avail_out = static_cast<uInt>(room);
        const uInt input_before = stream.avail_in;
        int status = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = room - stream.avail_out;
        most -= produced;
        if (allowance) allowance->charge(std::uint64_t{input_before - stream.avail_in} + produced);
        if (produced > 0 &&
            !take(taker, std::string_view(reinterpret_cast<const char*>(state_->chunk.data()),
                                          produced))) {
            return {};
        }
        if (status == Z_STREAM_END) return {};
        // No progress possible: the input ended inside the zlib stream.
        if (status == Z_BUF_ERROR ||
            (status == Z_OK && produced == 0 && stream.avail_in == 0 && left == 0)) {
            return {};
        }
        if (status != Z_OK) {
            if (status == Z_DATA_ERROR) return Error("corrupt deflate stream");
            return Error(stream.msg ? stream.msg : "corrupt deflate stream");
        }
    }
}

bool ZlibDecoder::decodes_to_content(std::string_view data, DecodeAllowance* allowance) {
    BlockCache memory(ByteSource::of_memory(data));
    Result<bool> content = decodes_to_content(memory, 0, data.size(), allowance);
    return content && *content;
}

Result<bool> ZlibDecoder::decodes_to_content(BlockCache& source, std::uint64_t offset,
                                             std::uint64_t length, DecodeAllowance* allowance) {
    std::string head;
    bool judged = false, content = false;
    Status decoded = decode(
        source, offset, length,
        [&](std::string_view piece) {
            if (judged) return true;  // only checking that the rest decodes
            head.append(piece.substr(0, std::min(piece.size(), kContentProbeBytes - head.size())));
            if (head.size() < kContentProbeBytes) return true;
            judged = true;
            content = looks_like_content(head);
            return content;
        },
        allowance);
    if (!decoded) {
        // A read error is the source's; any other failure answers no.
        if (decoded.error().os_code() != 0 || decoded.error().kind() == ErrorKind::source_changed)
            return std::move(decoded).error();
        return false;
    }
    return judged ? content : looks_like_content(head);
}

Result<std::string> extract_stream_data(std::string_view data, std::size_t keep, bool to_end) {
    ZlibDecoder decoder;
    std::string head;
    Status decoded = decoder.decode(data, [&](std::string_view piece) {
        if (head.size() < keep)
            head.append(piece.substr(0, std::min(piece.size(), keep - head.size())));
        return to_end || head.size() < keep;
    });
    if (!decoded) return std::move(decoded).error();
    return head;
}

bool looks_like_content(std::string_view bytes) {
    if (bytes.empty()) return false;
    std::size_t probe = std::min(bytes.size(), kPrintableProbeBytes);
    std::size_t printable = 0;
    for (std::size_t i = 0; i < probe; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        printable += (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }
    if (static_cast<float>(printable) / static_cast<float>(probe) < kPrintableShare) return false;

    // One pass: every token begins with a space, so only spaces can start one.
    std::string_view text = bytes.substr(0, std::min(bytes.size(), kContentProbeBytes));
    std::uint32_t seen = 0;
    int found = 0;
    for (std::size_t at = text.find(' '); at != std::string_view::npos;
         at = text.find(' ', at + 1)) {
        if (at + 1 >= text.size() || !kTokenSecondBytes[static_cast<unsigned char>(text[at + 1])])
            continue;
        const std::uint32_t word = four_bytes_at(text, at);
        for (std::size_t t = 0; t < kTokenPatterns.size(); ++t) {
            if (!(seen >> t & 1U) && (word & kTokenPatterns[t].mask) == kTokenPatterns[t].bytes) {
                seen |= 1U << t;
                if (++found >= kOperatorsNeeded) return true;
            }
        }
    }
    return false;
}

}  // namespace ostrel
