// Kind and evidence tags of one object definition, from its body's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/stream_data.hpp"

namespace ostrel {

// The byte strings whose presence classification asks about.
inline constexpr std::array<Needle, 12> kClassifyingNeedles = {
    Needle::annots,     Needle::contents,      Needle::linearized,  Needle::stream,
    Needle::type_annot, Needle::subtype_stamp, Needle::subtype_ink, Needle::ink_list,
    Needle::apple_draw, Needle::apple_extras,  Needle::apple_v2,    Needle::mobile_user,
};

// What the byte searches found in one body.
struct BodyEvidence {
    std::uint32_t needles =
        0;  // bit i: the body contains Needle i, for those of kClassifyingNeedles
    // The first /Type and /Subtype names, as written: views of the bytes when
    // they are in memory, else of texts the file index keeps, one per distinct name.
    std::optional<std::string_view> type_name;
    std::optional<std::string_view> subtype_name;
    bool content_stream_like = false;  // its stream data decodes to page-content-like text

    bool contains(Needle needle) const { return (needles >> static_cast<unsigned>(needle)) & 1U; }
};

// Answers the searches for successive bodies of one indexed file. Bodies must
// come in order: neither their start nor their end may decrease from one call
// to the next (true of the bodies of a scan, which start after their header
// and end at the next "endobj" or the revision's end). Each question then
// costs amortised constant time however much the bodies overlap, and stream
// data shared by consecutive bodies is decoded once.
class EvidenceFinder {
  public:
    // Stream data is read from `bytes` (the indexed file) and decoded within
    // `allowance` (shared by every body).
    EvidenceFinder(const FileIndex& file, BlockCache& bytes,
                   DecodeAllowance allowance = DecodeAllowance())
        : file_(file), bytes_(bytes), allowance_(std::move(allowance)) {}
    // Failure: the read error of stream data.
    Result<BodyEvidence> gather(ByteRange body);

  private:
    // Whether the stream data of `body` (from its first stream keyword with a
    // line break to its last "endstream") decodes to content-like text.
    Result<bool> probe_stream(ByteRange body);

    const FileIndex& file_;
    BlockCache& bytes_;
    std::array<std::size_t, kNeedleCount> next_{};  // first occurrence at or after the body start
    std::size_t next_type_ = 0;
    std::size_t next_subtype_ = 0;
    std::size_t next_stream_start_ = 0;
    std::size_t endstreams_before_end_ = 0;  // occurrences of "endstream" ending by the body end
    std::optional<ByteRange> last_data_;
    bool last_verdict_ = false;
    ZlibDecoder decoder_;
    DecodeAllowance allowance_;
};

struct Classification {
    ObjectKind kind = ObjectKind::generic;
    std::string unlisted_kind;  // the label of an unlisted kind, else empty
    TagSet fixed_tags;

    std::string_view kind_label() const {
        return kind == ObjectKind::unlisted ? std::string_view(unlisted_kind) : to_text(kind);
    }
};

// The kind and fixed tags that the evidence gives. The names of /Type and
// /Subtype become the tags "type=..." and "subtype=..." as they are.
Classification classify_object(const BodyEvidence& evidence);

// Classifies a lone body, for callers that have no indexed file.
Classification classify_object(std::string_view body, BodyEvidence* evidence = nullptr);

}  // namespace ostrel
