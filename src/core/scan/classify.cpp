#include "core/scan/classify.hpp"

#include <algorithm>
#include <cctype>

#include "core/scan/markers.hpp"
#include "core/scan/stream_data.hpp"

namespace ostrel {
namespace {

// The kind for a /Type name. Listed names are compared exactly; any other name
// stands for itself, lower-cased, and is a listed kind when its lower-cased form
// is one's label (so "page" and "Page" both give page, "ObjStm" gives objstm).
void set_kind_for_type(Classification& result, std::string_view type,
                       std::optional<std::string_view> subtype) {
    static constexpr std::pair<std::string_view, ObjectKind> kListed[] = {
        {"Page", ObjectKind::page},
        {"Pages", ObjectKind::pages_tree},
        {"Catalog", ObjectKind::catalog},
        {"Font", ObjectKind::font},
        {"FontDescriptor", ObjectKind::font_descriptor},
        {"Annot", ObjectKind::annot},
        {"XRef", ObjectKind::xref_stream},
        {"Metadata", ObjectKind::metadata},
    };
    for (const auto& [name, kind] : kListed) {
        if (type == name) {
            result.kind = kind;
            return;
        }
    }
    if (type == "XObject") {
        result.kind = subtype == "Form"    ? ObjectKind::form_xobject
                      : subtype == "Image" ? ObjectKind::image_xobject
                                           : ObjectKind::xobject;
        return;
    }
    std::string label(type);
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    result.kind = kind_with_label(label);
    if (result.kind == ObjectKind::unlisted) result.unlisted_kind = std::move(label);
}

template <class List, class Key>
void advance(const List& list, std::size_t& cursor, std::uint64_t pos, Key key) {
    while (cursor < list.size() && key(list[cursor]) < pos) ++cursor;
}

}  // namespace

Result<BodyEvidence> EvidenceFinder::gather(ByteRange body) {
    BodyEvidence evidence;
    for (Needle needle : kClassifyingNeedles) {
        auto n = static_cast<std::size_t>(needle);
        const auto& list = file_.positions(needle);
        advance(list, next_[n], body.begin, [](std::uint64_t pos) { return pos; });
        if (next_[n] < list.size() && body.contains(list[next_[n]], needle_bytes(needle).size())) {
            evidence.needles |= 1U << n;
        }
    }
    // The first /Type (/Subtype) name in the body: a later match starts after
    // this one's name, so if this name starts past the body, so do the rest.
    auto first_name = [&](const LargeVector<NameMatch>& list,
                          std::size_t& cursor) -> std::optional<std::string_view> {
        advance(list, cursor, body.begin, [](const NameMatch& m) { return m.start; });
        if (cursor >= list.size() || list[cursor].name_begin >= body.end) return std::nullopt;
        const NameMatch& m = list[cursor];
        const std::size_t length = std::min(m.name_end, body.end) - m.name_begin;
        // Bytes in memory outlive the index: a name there is a view of them.
        if (bytes_.in_memory()) return bytes_.view_exactly(m.name_begin, length, nullptr).value();
        return std::string_view(*m.name).substr(0, length);
    };
    evidence.type_name = first_name(file_.types(), next_type_);
    evidence.subtype_name = first_name(file_.subtypes(), next_subtype_);
    if (evidence.contains(Needle::stream)) {
        Result<bool> content = probe_stream(body);
        if (!content) return std::move(content).error();
        evidence.content_stream_like = *content;
    }
    return evidence;
}

Result<bool> EvidenceFinder::probe_stream(ByteRange body) {
    // Stream data starts after the first "stream" + CRLF, LF or lone CR in the body.
    const auto& starts = file_.stream_starts();
    advance(starts, next_stream_start_, body.begin, [](const StreamStart& s) { return s.keyword; });
    if (next_stream_start_ >= starts.size()) return false;
    const StreamStart& start = starts[next_stream_start_];
    if (!body.contains(start.keyword, 7)) return false;
    std::uint64_t data_begin =
        start.keyword + (start.crlf && body.contains(start.keyword, 8) ? 8 : 7);

    // It ends at the last "endstream" lying entirely inside the body.
    const auto& ends = file_.positions(Needle::endstream);
    constexpr std::uint64_t kEndstream = 9;
    while (endstreams_before_end_ < ends.size() &&
           ends[endstreams_before_end_] + kEndstream <= body.end) {
        ++endstreams_before_end_;
    }
    if (endstreams_before_end_ == 0) return false;
    std::uint64_t data_end = ends[endstreams_before_end_ - 1];
    // An "endstream" before the data start (a damaged body) leaves no data.
    if (data_end < body.begin || data_end < data_begin) return false;

    ByteRange data{data_begin, data_end};
    if (last_data_ != data) {
        Result<bool> verdict =
            decoder_.decodes_to_content(bytes_, data.begin, data.size(), &allowance_);
        if (!verdict) return std::move(verdict).error();
        last_data_ = data;
        last_verdict_ = *verdict;
    }
    return last_verdict_;
}

Classification classify_object(const BodyEvidence& evidence) {
    Classification result;
    if (evidence.contains(Needle::annots)) result.fixed_tags.add(Tag::annots_ref);
    if (evidence.contains(Needle::contents)) result.fixed_tags.add(Tag::contents_ref);
    for (const auto& marker : kAnnotationMarkers) {
        if (evidence.contains(marker.needle)) result.fixed_tags.add(marker.tag);
    }
    if (evidence.contains(Needle::stream)) {
        result.fixed_tags.add(Tag::stream);
        if (evidence.content_stream_like) result.fixed_tags.add(Tag::content_stream_like);
    }
    if (evidence.type_name) {
        set_kind_for_type(result, *evidence.type_name, evidence.subtype_name);
    } else if (evidence.contains(Needle::linearized)) {
        result.kind = ObjectKind::linearization;
    } else if (evidence.contains(Needle::stream)) {
        result.kind = ObjectKind::stream_object;
    } else {
        result.kind = ObjectKind::generic;
    }
    return result;
}

Classification classify_object(std::string_view body, BodyEvidence* evidence_out) {
    FileIndex index = FileIndex::build(body);
    BlockCache bytes(ByteSource::of_memory(body));
    EvidenceFinder finder(index, bytes);
    // Bytes in memory cannot fail to be read.
    BodyEvidence evidence = finder.gather({0, body.size()}).value();
    if (evidence_out) *evidence_out = evidence;
    return classify_object(evidence);
}

}  // namespace ostrel
