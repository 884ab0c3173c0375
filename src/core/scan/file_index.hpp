// Where the byte strings that ostrel looks for occur in a file, found in one pass.
//
// The scanner and the inspect report ask many questions of the form "does this
// body contain X", "where is the first /Type in this body", "where is the last
// "trailer" before this marker". Searching every body afresh costs time
// quadratic in the worst case (bodies without "endobj" overlap), so instead one
// fused pass over the whole file records every occurrence of every fixed byte
// string and every match of the fixed patterns, in ascending order, and the
// questions are answered from those lists.
//
// Pattern matches are recorded as the pattern would match with nothing cut
// off after it; a caller whose text ends earlier checks that the match (or the
// part of it that must be present) ends inside its range.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/platform/large_allocator.hpp"

namespace ostrel {

// A half-open byte range [begin, end) of the file.
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end - begin; }
    bool contains(std::uint64_t pos, std::uint64_t length) const {
        return pos >= begin && pos <= end && length <= end - pos;
    }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Fixed byte strings, matched literally and case-sensitively.
enum class Needle : std::uint8_t {
    eof,         // %%EOF
    endobj,      // endobj
    trailer,     // trailer
    stream,      // stream (also the tail of "endstream")
    endstream,   // endstream
    annots,      // /Annots
    contents,    // /Contents
    linearized,  // /Linearized
    encrypt,     // /Encrypt
    // The annotation markers, in table order.
    type_annot,     // "/Type /Annot"
    subtype_stamp,  // "/Subtype /Stamp"
    subtype_ink,    // "/Subtype /Ink"
    ink_list,       // "/InkList"
    apple_draw,     // "/PPKType (draw)"
    apple_extras,   // "/AAPL:AKExtras"
    apple_v2,       // "/AAPL:AKAnnotationV2"
    mobile_user,    // "Mobile User"
};
inline constexpr std::size_t kNeedleCount = 17;
std::string_view needle_bytes(Needle needle);

// "N G obj" without the line-start condition, which depends on where the
// revision starts: digits, whitespace, digits, whitespace, "obj", and no word
// character right after "obj". Whitespace is [\t\n\v\f\r ].
struct HeaderMatch {
    ByteRange obj_digits;   // N; its begin is where the header starts
    ByteRange gen_digits;   // G
    std::uint64_t keyword;  // the "o" of "obj"
};

// "/Type\s*/([A-Za-z0-9]+)" and "/Subtype\s*/([A-Za-z0-9]+)".
struct NameMatch {
    std::uint64_t start;  // the "/" of the key
    std::uint64_t name_begin;
    std::uint64_t name_end;  // exclusive
};

// "/Size\s+(\d+)" and "/Prev\s+(\d+)".
struct NumberMatch {
    std::uint64_t start;
    std::uint64_t digits_begin;
    std::uint64_t digits_end;
};

// "/Root\s+(\d+)\s+(\d+)\s+R".
struct ReferenceMatch {
    std::uint64_t start;
    ByteRange obj_digits;
    ByteRange gen_digits;
    std::uint64_t end;  // just after the "R"
};

// "stream" directly followed by CR or LF: where stream data may begin.
struct StreamStart {
    std::uint64_t keyword;
    bool crlf;  // CR then LF (else a lone CR or LF)
};

class FileIndex {
  public:
    // Stops early, with the index incomplete, once `stop` is requested: the
    // caller checks the token before using it.
    static FileIndex build(std::string_view bytes, std::stop_token stop = {});

    std::string_view bytes() const { return bytes_; }
    const LargeVector<std::uint64_t>& positions(Needle needle) const {
        return positions_[static_cast<std::size_t>(needle)];
    }
    const LargeVector<HeaderMatch>& headers() const { return headers_; }
    const LargeVector<NameMatch>& types() const { return types_; }
    const LargeVector<NameMatch>& subtypes() const { return subtypes_; }
    const LargeVector<NumberMatch>& sizes() const { return sizes_; }
    const LargeVector<NumberMatch>& prevs() const { return prevs_; }
    const LargeVector<ReferenceMatch>& roots() const { return roots_; }
    const LargeVector<StreamStart>& stream_starts() const { return stream_starts_; }

    // Occurrences of `needle` lying entirely inside `range`.
    std::uint64_t count_in(Needle needle, ByteRange range) const;
    // Start of the first / last occurrence lying entirely inside `range`.
    std::optional<std::uint64_t> first_in(Needle needle, ByteRange range) const;
    std::optional<std::uint64_t> last_in(Needle needle, ByteRange range) const;
    // The first /Size or /Prev match of `range`, with its digits cut at the range's end.
    std::optional<std::string_view> first_number_in(const LargeVector<NumberMatch>& matches,
                                                    ByteRange range) const;
    // The first /Root match lying entirely inside `range`.
    const ReferenceMatch* first_reference_in(ByteRange range) const;

  private:
    void examine(std::size_t i);
    void record(Needle needle, std::uint64_t pos) {
        positions_[static_cast<std::size_t>(needle)].push_back(pos);
    }

    std::string_view bytes_;
    std::array<LargeVector<std::uint64_t>, kNeedleCount> positions_;
    LargeVector<HeaderMatch> headers_;
    LargeVector<NameMatch> types_;
    LargeVector<NameMatch> subtypes_;
    LargeVector<NumberMatch> sizes_;
    LargeVector<NumberMatch> prevs_;
    LargeVector<ReferenceMatch> roots_;
    LargeVector<StreamStart> stream_starts_;
};

}  // namespace ostrel
