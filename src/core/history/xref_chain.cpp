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

#include "core/history/xref_entries.hpp"
#include "core/scan/byte_ops.hpp"

namespace ostrel::history {
namespace {

// How far before its marker a `startxref` may stand.
constexpr std::uint64_t kStartxrefWindow = 4096;
constexpr std::string_view kStartxref = "startxref";

struct Section {
    bool is_stream = false;
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> xref_stm;
    std::uint64_t end = 0;  // just past its trailer or stream dictionary
};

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

    // The section at `offset` when it ends before `limit`; nothing when there
    // is none there.
    std::optional<Section> at(std::uint64_t offset, std::uint64_t limit) {
        auto found = cache_.find(offset);
        if (found == cache_.end()) {
            std::optional<Section> section;
            try {
                section = read(offset);
            } catch (const std::exception&) {
                section.reset();
            }
            found = cache_.emplace(offset, section).first;
        }
        if (!found->second || found->second->end > limit) return std::nullopt;
        return found->second;
    }

  private:
    std::optional<Section> read(std::uint64_t offset) {
        if (offset >= bytes_.size()) return std::nullopt;
        input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        QPDFTokenizer tokenizer;
        QPDFTokenizer::Token first = tokenizer.readToken(input_, "xref", true);
        if (first.isWord("xref")) {
            // The rows end at the trailer keyword.
            std::size_t trailer = bytes_.find("trailer", offset);
            if (trailer == std::string_view::npos) return std::nullopt;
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

    QPDFObjectHandle parse(QPDFTokenizer& tokenizer) {
        bool empty = false;
        return QPDFObjectHandle::parse(input_, "cross-reference", tokenizer, empty, nullptr,
                                       &scratch_.document());
    }

    std::string_view bytes_;
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    SectionContext scratch_;  // for references inside trailers; never resolved
    std::map<std::uint64_t, std::optional<Section>> cache_;  // by offset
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

struct Chain {
    bool complete = false;  // every section exists and lies below the limit
    std::set<std::uint64_t> sections;
    bool any_table = false;
    bool any_stream = false;
    bool hybrid = false;
};

// Every section reachable from `head` through /Prev and /XRefStm.
Chain follow(SectionReader& reader, std::uint64_t head, std::uint64_t limit) {
    Chain chain;
    std::vector<std::uint64_t> pending = {head};
    while (!pending.empty()) {
        std::uint64_t offset = pending.back();
        pending.pop_back();
        if (!chain.sections.insert(offset).second) continue;
        std::optional<Section> section = reader.at(offset, limit);
        if (!section) return chain;
        (section->is_stream ? chain.any_stream : chain.any_table) = true;
        if (section->xref_stm) {
            chain.hybrid = true;
            pending.push_back(*section->xref_stm);
        }
        if (section->prev) pending.push_back(*section->prev);
    }
    chain.complete = true;
    return chain;
}

bool starts_linearized(std::string_view bytes) {
    // The linearization dictionary is the first object, within the first kilobyte.
    return bytes.substr(0, 1024).find("/Linearized") != std::string_view::npos;
}

XrefKind kind_of(const Chain& own) {
    if (own.hybrid) return XrefKind::hybrid;
    if (own.any_table && own.any_stream) return XrefKind::hybrid;
    if (own.any_stream) return XrefKind::stream;
    if (own.any_table) return XrefKind::table;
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
    SectionReader reader(bytes);
    std::vector<std::optional<std::uint64_t>> heads(markers.size());
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        heads[i] = startxref_before(bytes, previous_end, markers[i]);
        previous_end = revision_end(bytes, markers[i]);
    }

    // The final version: the last marker whose chain is whole below it.
    std::optional<std::size_t> final_marker;
    Chain final_chain;
    for (std::size_t i = markers.size(); i-- > 0;) {
        if (stop.stop_requested()) return Error::cancelled();
        if (!heads[i]) continue;
        Chain chain = follow(reader, *heads[i], markers[i]);
        if (chain.complete) {
            final_marker = i;
            final_chain = std::move(chain);
            break;
        }
    }
    if (!final_marker) return raw_revisions(bytes, markers);

    VersionLayout layout;
    layout.linearized = starts_linearized(bytes);
    std::set<std::uint64_t> used_heads;
    std::set<std::uint64_t> earlier_sections;
    std::uint64_t start = 0;
    std::vector<std::uint64_t> pending_revisions;
    std::vector<std::size_t> false_markers;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        const std::uint64_t end = revision_end(bytes, markers[i]);
        bool genuine = false;
        Chain chain;
        if (i <= *final_marker && heads[i] && final_chain.sections.count(*heads[i]) &&
            !used_heads.count(*heads[i])) {
            chain = follow(reader, *heads[i], markers[i]);
            // Earlier versions' sections must be the ones this chain reaches.
            genuine =
                chain.complete && std::includes(chain.sections.begin(), chain.sections.end(),
                                                earlier_sections.begin(), earlier_sections.end());
        }
        pending_revisions.push_back(i + 1);
        if (!genuine) {
            false_markers.push_back(i);
            continue;
        }
        Chain own;
        VersionBounds version;
        for (std::uint64_t offset : chain.sections) {
            if (earlier_sections.count(offset)) continue;
            std::optional<Section> section = reader.at(offset, markers[i]);
            (section->is_stream ? own.any_stream : own.any_table) = true;
            if (section->xref_stm) own.hybrid = true;
            version.own_sections.insert(offset);
        }
        version.head = *heads[i];
        version.start = start;
        version.end = end;
        version.xref = kind_of(own);
        version.revisions = std::move(pending_revisions);
        pending_revisions.clear();
        layout.versions.push_back(std::move(version));
        used_heads.insert(*heads[i]);
        earlier_sections = std::move(chain.sections);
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
