/*
 * Finds where each end-of-file marker that ends no version actually lies. place_false_boundaries
 * chooses, for each such marker, the object this version wrote that starts last at or before it.
 * reason_inside parses that object with qpdf from its header onward. It then tells whether the
 * marker falls in the parsed value or in the stream data that /Length counts. Markers before every
 * object, outside the object, or in an object that fails to parse keep their reason.
 */
#include "core/history/false_boundaries.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace ostrel::history {
namespace {

// The reason for a marker at `marker` inside the object at `offset`, or
// nothing when the object ends before it.
std::optional<std::string> reason_inside(std::string_view bytes, QPDF& version, QPDFObjGen og,
                                         std::uint64_t offset, std::uint64_t marker) {
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
    auto input = std::make_shared<BufferInputSource>("object", &buffer);
    input->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    QPDFTokenizer tokenizer;
    // Reads the three header tokens (object number, generation and obj), so the parse starts at
    // the object's value.
    for (int header = 0; header < 3; ++header) tokenizer.readToken(input, "object");
    bool empty = false;
    QPDFObjectHandle::parse(input, "object", tokenizer, empty, nullptr, &version);
    auto parsed_end = static_cast<std::uint64_t>(input->tell());
    // Any marker before the parse's end lies inside the value, and the reason calls that a string.
    if (marker < parsed_end) return "string";
    QPDFObjectHandle object = version.getObject(og);
    if (!object.isStream()) return std::nullopt;
    // The data starts after the stream keyword and its line end.
    std::size_t keyword = bytes.find("stream", parsed_end);
    if (keyword == std::string_view::npos) return std::nullopt;
    // Data begins after the keyword, an optional CR and then an optional LF: for stream\r\n at
    // 500, data starts at 508.
    std::uint64_t data = keyword + 6;
    if (data < bytes.size() && bytes[data] == '\r') ++data;
    if (data < bytes.size() && bytes[data] == '\n') ++data;
    QPDFObjectHandle length = object.getDict().getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < 0) return std::nullopt;
    // Only [data, data + Length) counts: a marker past it, for example in endstream, lies in no
    // object.
    if (marker < data || marker >= data + static_cast<std::uint64_t>(length.getIntValue()))
        return std::nullopt;
    return object.getDict().getKey("/Type").isNameAndEquals("/EmbeddedFile") ? "embedded_file"
                                                                             : "stream";
}

}  // namespace

void place_false_boundaries(std::string_view bytes, VersionObjects& version, std::uint64_t start,
                            std::uint64_t end, std::vector<FalseBoundary>& boundaries) {
    std::map<std::uint64_t, QPDFObjGen> objects;  // by offset, written in this version
    for (FalseBoundary& boundary : boundaries) {
        if (boundary.reason == "linearization" || boundary.offset < start || boundary.offset >= end)
            continue;
        // The offset map is fetched only once some boundary in range needs it.
        if (objects.empty()) objects = version.written_at();
        // upper_bound and then prev gives the last object starting at or before the marker. With
        // objects at 100 and 400, a marker at 450 picks 400, and a marker at 50 finds none and is
        // skipped.
        auto next = objects.upper_bound(boundary.offset);
        if (next == objects.begin()) continue;
        auto [offset, og] = *std::prev(next);
        try {
            // The bytes are cut at end, so parsing cannot run into later versions.
            if (auto reason = reason_inside(bytes.substr(0, end), version.document(), og, offset,
                                            boundary.offset))
                boundary.reason = *reason;
        } catch (const std::exception&) {
            // An object that cannot be read leaves the marker unreferenced.
        }
    }
}

}  // namespace ostrel::history
