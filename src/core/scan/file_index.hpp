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
//
// The pass reads the file through a window of fixed size (a mapped part of
// the file, or a buffer it is read into), so the index keeps no bytes: what a
// scan needs of a match (its numbers, names, the byte before a header) is kept
// with it, and nothing else of the file.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"
#include "core/platform/large_allocator.hpp"
#include "core/scan/candidate_search.hpp"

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

// A run of decimal digits read as an unsigned 64-bit number (leading zeros
// allowed), or too large for one.
struct DecimalValue {
    std::uint64_t value = 0;
    bool too_large = false;
    void push(char digit) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        if (too_large || value > (UINT64_MAX - d) / 10) {
            too_large = true;
        } else {
            value = value * 10 + d;
        }
    }
};

// "N G obj" without the line-start condition, which depends on where the
// revision starts: digits, whitespace, digits, whitespace, "obj", and no word
// character right after "obj". Whitespace is [\t\n\v\f\r ].
struct HeaderMatch {
    ByteRange obj_digits;        // N; its begin is where the header starts
    ByteRange gen_digits;        // G
    std::uint64_t keyword;       // the "o" of "obj"
    DecimalValue obj, gen;       // N and G
    bool after_line_feed;        // the byte before N is a line feed
    bool after_carriage_return;  // ... or a carriage return
};

// "/Type\s*/([A-Za-z0-9]+)" and "/Subtype\s*/([A-Za-z0-9]+)".
struct NameMatch {
    std::uint64_t start;  // the "/" of the key
    std::uint64_t name_begin;
    std::uint64_t name_end;   // exclusive
    const std::string* name;  // the whole name; equal names share one text
};

// "/Size\s+(\d+)" and "/Prev\s+(\d+)".
struct NumberMatch {
    std::uint64_t start;
    std::uint64_t digits_begin;
    std::uint64_t digits_end;
    DecimalValue value;
};

// "/Root\s+(\d+)\s+(\d+)\s+R".
struct ReferenceMatch {
    std::uint64_t start;
    ByteRange obj_digits;
    ByteRange gen_digits;
    std::uint64_t end;  // just after the "R"
    DecimalValue obj, gen;
};

// "stream" directly followed by CR or LF: where stream data may begin.
struct StreamStart {
    std::uint64_t keyword;
    bool crlf;  // CR then LF (else a lone CR or LF)
};

// How much of a file the pass reads at a time. With the next window read on
// another thread, both windows stay in a core's cache (L2, 2 MiB here). On
// bench/data/big.pdf, 256 KiB to 512 KiB beat 1 MiB to 4 MiB on a busy
// machine; on a quiet one, 256 KiB to 2 MiB were alike.
inline constexpr std::size_t kIndexWindow = std::size_t{512} << 10;
// How much of a file the pass maps at a time: the pages of a chunk stay
// mapped, and count as the process's memory, only while it and the one before
// are examined. On bench/data/big.pdf chunks of 1 to 16 MiB took the same
// time; the peak memory of one scan was 9.7 MB at 2 MiB (as with the read
// pass), 11.7 MB at 4 MiB, 20 MB at 8 MiB and 37 MB at 16 MiB.
inline constexpr std::size_t kIndexMapChunk = std::size_t{4} << 20;

// How the pass reads a file.
struct IndexReading {
    // Copied by read calls into a window of this many bytes (at least 64)...
    std::size_t window = kIndexWindow;
    // ...unless the file can be mapped: then mapped this many bytes at a time
    // (rounded up to whole pages) and examined in place. 0: never mapped.
    std::size_t map_chunk = kIndexMapChunk;
    // Called before the pass examines each mapped chunk, with its offset: lets
    // a test change the file between mapping it and reading it.
    std::function<void(std::uint64_t)> before_chunk = nullptr;
};

class FileIndex {
  public:
    // Indexes bytes in memory. Stops early, with the index incomplete, once
    // `stop` is requested: the caller checks the token before using it.
    // `search`: how candidates are found; all searches give the same index.
    static FileIndex build(std::string_view bytes, std::stop_token stop = {},
                           CandidateSearch search = fastest_candidate_search());
    // Indexes `source` from its start to its end, read as `reading` says.
    // Failures: the source's read error; "The file changed while it was read"
    // (kind source_changed) when a mapped file got shorter while it was
    // examined; Error::cancelled() once `stop` is requested.
    static Result<FileIndex> build(const ByteSource& source, std::stop_token stop = {},
                                   const IndexReading& reading = {},
                                   CandidateSearch search = fastest_candidate_search());

    // How many bytes were indexed.
    std::uint64_t size() const { return size_; }
    const LargeVector<std::uint64_t>& positions(Needle needle) const {
        return positions_[static_cast<std::size_t>(needle)];
    }
    // Just past the marker positions(Needle::eof)[marker] and the run of CR and LF after it.
    std::uint64_t revision_end(std::size_t marker) const { return revision_ends_[marker]; }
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
    // The first /Size or /Prev match of `range` whose digits begin inside it.
    // Its number is that of all its digits: a caller whose range may end
    // inside them cuts them itself.
    const NumberMatch* first_number_in(const LargeVector<NumberMatch>& matches,
                                       ByteRange range) const;
    // The first /Root match lying entirely inside `range`.
    const ReferenceMatch* first_reference_in(ByteRange range) const;

  private:
    class Pass;
    static Result<FileIndex> build_read(const ByteSource& source, std::stop_token stop,
                                        std::size_t window, CandidateSearch search);
    static std::optional<Result<FileIndex>> build_mapped(const FileHandle& file,
                                                         const std::stop_token& stop,
                                                         const IndexReading& reading,
                                                         CandidateSearch search);

    std::uint64_t size_ = 0;
    std::array<LargeVector<std::uint64_t>, kNeedleCount> positions_;
    LargeVector<std::uint64_t> revision_ends_;
    LargeVector<HeaderMatch> headers_;
    LargeVector<NameMatch> types_;
    LargeVector<NameMatch> subtypes_;
    LargeVector<NumberMatch> sizes_;
    LargeVector<NumberMatch> prevs_;
    LargeVector<ReferenceMatch> roots_;
    LargeVector<StreamStart> stream_starts_;
    // The texts of the names, one copy of each; never moves.
    std::unique_ptr<std::deque<std::string>> names_ = std::make_unique<std::deque<std::string>>();
};

}  // namespace ostrel
