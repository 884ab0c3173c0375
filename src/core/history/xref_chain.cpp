#include "core/history/xref_chain.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <set>

#include "core/history/section_graph.hpp"
#include "core/history/xref_entries.hpp"
#include "core/scan/byte_ops.hpp"

namespace ostrel::history {
namespace {

// How far before its marker a `startxref` may stand.
constexpr std::uint64_t kStartxrefWindow = 4096;
constexpr std::string_view kStartxref = "startxref";

std::optional<std::uint64_t> offset_value(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    if (!value.isInteger()) return std::nullopt;
    long long number = value.getIntValue();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// Reads cross-reference sections over the file's bytes in place: trailers and
// stream dictionaries with the light reader (core/syntax) where it takes them,
// else through the object syntax library. References read as nothing either
// way: the library's resolve in a document without objects.
class SectionReader {
  public:
    explicit SectionReader(std::string_view bytes)
        : bytes_(bytes),
          buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
          input_(std::make_shared<BufferInputSource>("section", &buffer_)) {}

    // The section at `offset`, or nothing when there is none there.
    std::optional<Section> at(std::uint64_t offset) {
        try {
            return read(offset);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

  private:
    std::optional<Section> read(std::uint64_t offset) {
        if (offset >= bytes_.size()) return std::nullopt;
        input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        QPDFTokenizer tokenizer;
        QPDFTokenizer::Token first = tokenizer.readToken(input_, "xref", true);
        if (first.isWord("xref")) {
            // The rows end at the trailer keyword. Sections that share it
            // share its dictionary, read once.
            std::size_t trailer = trailer_after(offset);
            if (trailer == bytes_.size()) return std::nullopt;
            auto [known, added] = trailers_.try_emplace(trailer);
            if (added) known->second = read_trailer(tokenizer, trailer);
            return known->second;
        }
        if (first.getType() != QPDFTokenizer::tt_integer) return std::nullopt;
        if (std::optional<LightDictionary> head = read_light_stream_head(bytes_, offset)) {
            const PdfValue* type = head->dict.value.find("/Type");
            if (!type || type->kind != PdfKind::name || type->text() != "/XRef")
                return std::nullopt;
            return Section{true, light_offset(head->dict.value, "/Prev"), std::nullopt, head->end};
        }
        if (tokenizer.readToken(input_, "xref").getType() != QPDFTokenizer::tt_integer)
            return std::nullopt;
        if (!tokenizer.readToken(input_, "xref").isWord("obj")) return std::nullopt;
        QPDFObjectHandle dict = parse(tokenizer);
        if (!dict.isDictionary() || !dict.getKey("/Type").isNameAndEquals("/XRef"))
            return std::nullopt;
        return Section{true, offset_value(dict, "/Prev"), std::nullopt,
                       static_cast<std::uint64_t>(input_->tell())};
    }

    // A table section's facts, from the trailer dictionary after `trailer`.
    std::optional<Section> read_trailer(QPDFTokenizer& tokenizer, std::size_t trailer) {
        if (std::optional<LightDictionary> light = read_light_dictionary(bytes_, trailer + 7)) {
            return Section{false, light_offset(light->dict.value, "/Prev"),
                           light_offset(light->dict.value, "/XRefStm"), light->end};
        }
        input_->seek(static_cast<qpdf_offset_t>(trailer + 7), SEEK_SET);
        QPDFObjectHandle dict = parse(tokenizer);
        if (!dict.isDictionary()) return std::nullopt;
        return Section{false, offset_value(dict, "/Prev"), offset_value(dict, "/XRefStm"),
                       static_cast<std::uint64_t>(input_->tell())};
    }

    // Where the first "trailer" at or after `offset` starts (the file's size
    // when none does). Every stretch searched is remembered, so the file is
    // searched once however many sections lack a trailer of their own.
    std::size_t trailer_after(std::size_t offset) {
        constexpr std::string_view kTrailer = "trailer";
        auto next = searched_.upper_bound(offset);
        if (next != searched_.begin() && offset <= std::prev(next)->second)
            return std::prev(next)->second;
        const std::size_t stop = next == searched_.end() ? bytes_.size() : next->first;
        std::size_t found = bytes_.substr(0, std::min(bytes_.size(), stop + kTrailer.size() - 1))
                                .find(kTrailer, offset);
        if (found == std::string_view::npos) {
            found = next == searched_.end() ? bytes_.size() : next->second;
            if (next != searched_.end()) searched_.erase(next);
        }
        searched_.emplace(offset, found);
        return found;
    }

    QPDFObjectHandle parse(QPDFTokenizer& tokenizer) {
        bool empty = false;
        return QPDFObjectHandle::parse(input_, "cross-reference", tokenizer, empty, nullptr,
                                       &scratch_.document());
    }

    std::string_view bytes_;
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    SectionContext scratch_;  // for references inside trailers; never resolved
    std::map<std::uint64_t, std::optional<Section>> trailers_;  // by the keyword's offset
    // Stretches searched for "trailer": start -> the first found from there.
    std::map<std::size_t, std::size_t> searched_;
};

// The offset named by the last `startxref` between `from` and the marker.
std::optional<std::uint64_t> startxref_before(std::string_view bytes, std::uint64_t from,
                                              std::uint64_t marker) {
    if (marker > kStartxrefWindow) from = std::max(from, marker - kStartxrefWindow);
    std::string_view window = bytes.substr(from, marker - from);
    std::size_t keyword = window.rfind(kStartxref);
    if (keyword == std::string_view::npos) return std::nullopt;
    std::size_t digits = keyword + kStartxref.size();
    while (digits < window.size() &&
           std::string_view("\t\n\f\r ").find(window[digits]) != std::string_view::npos)
        ++digits;
    std::size_t end = digits;
    while (end < window.size() && window[end] >= '0' && window[end] <= '9') ++end;
    Result<std::uint64_t> value = parse_u64(window.substr(digits, end - digits));
    if (!value) return std::nullopt;
    return *value;
}

bool starts_linearized(std::string_view bytes) {
    // The linearization dictionary is the first object, within the first kilobyte.
    return bytes.substr(0, 1024).find("/Linearized") != std::string_view::npos;
}

// The kind of the sections a version adds.
XrefKind kind_of(const SectionGraph& graph, const std::vector<SectionGraph::Node>& own) {
    bool any_table = false, any_stream = false, hybrid = false;
    for (SectionGraph::Node node : own) {
        const Section& section = graph.section(node);
        (section.is_stream ? any_stream : any_table) = true;
        hybrid = hybrid || section.xref_stm.has_value();
    }
    if (hybrid || (any_table && any_stream)) return XrefKind::hybrid;
    if (any_stream) return XrefKind::stream;
    if (any_table) return XrefKind::table;
    return XrefKind::none;
}

VersionLayout raw_revisions(std::string_view bytes, const std::vector<std::uint64_t>& markers) {
    VersionLayout layout;
    layout.broken = true;
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        VersionBounds version;
        version.start = start;
        version.end = revision_end(bytes, markers[i]);
        version.xref = XrefKind::broken;
        version.revisions = {i + 1};
        start = version.end;
        layout.versions.push_back(std::move(version));
    }
    return layout;
}

}  // namespace

Result<VersionLayout> find_versions(std::string_view bytes,
                                    const std::vector<std::uint64_t>& markers,
                                    std::stop_token stop) {
    using Node = SectionGraph::Node;
    std::vector<std::optional<std::uint64_t>> heads(markers.size());
    std::vector<std::uint64_t> known_heads;
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        heads[i] = startxref_before(bytes, previous_end, markers[i]);
        if (heads[i]) known_heads.push_back(*heads[i]);
        previous_end = revision_end(bytes, markers[i]);
    }
    if (stop.stop_requested()) return Error::cancelled();
    SectionReader reader(bytes);
    const SectionGraph graph(known_heads, [&](std::uint64_t offset) { return reader.at(offset); });
    auto head_node = [&](std::size_t i) -> std::optional<Node> {
        return heads[i] ? graph.node_at(*heads[i]) : std::nullopt;
    };

    // The final version: the last marker whose chain is whole below it.
    std::optional<std::size_t> final_marker;
    for (std::size_t i = markers.size(); i-- > 0;) {
        std::optional<Node> head = head_node(i);
        if (head && graph.complete_below(*head, markers[i])) {
            final_marker = i;
            break;
        }
    }
    if (!final_marker) return raw_revisions(bytes, markers);
    std::vector<bool> in_final(graph.size(), false);
    for (Node node : graph.reach(*head_node(*final_marker))) in_final[node] = true;

    VersionLayout layout;
    layout.linearized = starts_linearized(bytes);
    std::vector<bool> used_head(graph.size(), false);
    // The sections the versions so far reach, and the head of the last one:
    // a later version's chain must reach all of them, so it must reach it.
    std::vector<bool> earlier(graph.size(), false);
    std::optional<Node> last_head;
    // Walks that find no version are bounded: a chain tangled on purpose
    // could otherwise be walked once per marker.
    std::uint64_t budget = 16 * static_cast<std::uint64_t>(graph.size()) + 65536;
    std::uint64_t start = 0;
    std::vector<std::uint64_t> pending_revisions;
    std::vector<std::size_t> false_markers;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        const std::uint64_t end = revision_end(bytes, markers[i]);
        std::optional<Node> head = head_node(i);
        std::optional<SectionGraph::NewPart> own;
        if (i <= *final_marker && head && in_final[*head] && !used_head[*head] &&
            graph.complete_below(*head, markers[i])) {
            own = graph.new_part(*head, earlier, last_head, budget);
            if (!own) return raw_revisions(bytes, markers);
            if (last_head && !own->met_target) own.reset();
        }
        pending_revisions.push_back(i + 1);
        if (!own) {
            false_markers.push_back(i);
            continue;
        }
        VersionBounds version;
        for (Node node : own->nodes) {
            version.own_sections.insert(graph.offset(node));
            earlier[node] = true;
        }
        version.head = *heads[i];
        version.start = start;
        version.end = end;
        version.xref = kind_of(graph, own->nodes);
        version.revisions = std::move(pending_revisions);
        pending_revisions.clear();
        layout.versions.push_back(std::move(version));
        used_head[*head] = true;
        last_head = head;
        start = end;
    }
    const std::uint64_t first_end = layout.versions.front().end;
    for (std::size_t i : false_markers) {
        FalseBoundary boundary;
        boundary.offset = markers[i];
        boundary.end_offset = revision_end(bytes, markers[i]);
        boundary.revision = i + 1;
        boundary.reason =
            layout.linearized && markers[i] < first_end ? "linearization" : "unreferenced";
        layout.false_boundaries.push_back(std::move(boundary));
    }
    return layout;
}

}  // namespace ostrel::history
