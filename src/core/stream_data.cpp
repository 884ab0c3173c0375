/*
 * Inflates zlib data with a single-use Inflater and judges whether decoded bytes look like page
 * content. extract_stream_data makes a fresh Inflater per call and returns its run. run feeds the
 * input to zlib in pieces, inflates into one 16 KiB chunk again and again, and keeps only the
 * first `keep` bytes. looks_like_content stands apart: a printable-share test on the first 4096
 * bytes, then a search for operator tokens.
 */
#include "core/stream_data.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace ostrel {
namespace {

constexpr std::size_t kPrintableProbeBytes = 4096;
constexpr float kPrintableShare = 0.55f;
constexpr int kOperatorsNeeded = 3;

// Every token starts with a space; some end with one. Order is irrelevant to
// the count but kept as listed for the reader.
constexpr std::array<std::string_view, 29> kOperatorTokens = {
    " BT ", " ET ", " Tj", " TJ", " Tf", " Td", " TD", " Tm", " Tc", " Tw",
    " TL",  " Tr",  " Ts", " q ", " Q ", " cm", " Do", " re", " m ", " l ",
    " c ",  " h ",  " S ", " s ", " f ", " f*", " B ", " B*", " n ",
};

class Inflater {
public:
    // If inflateInit fails, ok_ stays false, so run reports an error and the destructor skips
    // inflateEnd.
    Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    Result<std::string> run(std::string_view data, std::size_t keep, bool to_end) {
        if (!ok_) return Error("zlib could not start");
        std::string head;
        std::array<unsigned char, 16384> chunk;
        const unsigned char* next = reinterpret_cast<const unsigned char*>(data.data());
        std::size_t left = data.size();
        for (;;) {
            // Refill only once zlib has used up the current piece; a piece is at most UINT_MAX
            // bytes because avail_in is a uInt.
            if (stream_.avail_in == 0 && left > 0) {
                auto part = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
                stream_.next_in = const_cast<unsigned char*>(next);
                stream_.avail_in = part;
                next += part;
                left -= part;
            }
            // The same chunk is reused on every pass, so output past `keep` is simply overwritten;
            // this is how to_end decodes a tail without storing it.
            stream_.next_out = chunk.data();
            stream_.avail_out = static_cast<uInt>(chunk.size());
            int status = inflate(&stream_, Z_NO_FLUSH);
            std::size_t produced = chunk.size() - stream_.avail_out;
            // Example: with keep 100 and a first pass that yields 16384 bytes, 100 are appended
            // and later passes append nothing.
            if (head.size() < keep) {
                head.append(reinterpret_cast<const char*>(chunk.data()),
                            std::min(produced, keep - head.size()));
            }
            if (status == Z_STREAM_END) return head;
            // Z_BUF_ERROR means inflate could make no progress, and the Z_OK arm catches a pass
            // with no output after all input was given. Either way the data ended inside the zlib
            // stream, and what was decoded is returned.
            if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && stream_.avail_in == 0 && left == 0)) {
                // No progress possible: the input ended inside the zlib stream.
                return head;
            }
            if (status != Z_OK) {
                if (status == Z_DATA_ERROR) return Error("corrupt deflate stream");
                return Error(stream_.msg ? stream_.msg : "corrupt deflate stream");
            }
            // With keep 0 and no to_end, this returns after the first pass that gives Z_OK.
            if (!to_end && head.size() >= keep) return head;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

Result<std::string> extract_stream_data(std::string_view data, std::size_t keep, bool to_end) {
    Inflater inflater;
    return inflater.run(data, keep, to_end);
}

bool looks_like_content(std::string_view bytes) {
    // An empty input would make the share below divide by zero.
    if (bytes.empty()) return false;
    std::size_t probe = std::min(bytes.size(), kPrintableProbeBytes);
    std::size_t printable = 0;
    for (std::size_t i = 0; i < probe; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        printable += (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }
    // Example: with a full 4096-byte probe, 2253 printable bytes pass, since 2253/4096 ≈ 0.5500,
    // and 2252 fail.
    if (static_cast<float>(printable) / static_cast<float>(probe) < kPrintableShare) return false;

    // The token search reads up to kContentProbeBytes, which is wider than the printable probe.
    std::string_view text = bytes.substr(0, std::min(bytes.size(), kContentProbeBytes));
    int found = 0;
    for (std::string_view token : kOperatorTokens) {
        // Each token counts once however often it occurs; the count rises only for tokens that are
        // present.
        if (text.find(token) != std::string_view::npos && ++found >= kOperatorsNeeded) return true;
    }
    return false;
}

}  // namespace ostrel
