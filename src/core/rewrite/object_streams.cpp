#include "core/rewrite/object_streams.hpp"

#include <algorithm>
#include <charconv>

#include "core/rewrite/surgical_plan.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace {

Error stream_error(const Definition& definition, const std::string& reason) {
    return Error("Object stream " + object_name(definition.number, definition.generation) + " " +
                 reason);
}

}  // namespace

Result<std::string> ObjectStreamUnpacker::decode(const ObjectStreamSource& stream,
                                                 const Definition& definition, std::uint64_t keep) {
    if (stream.other_filter) {
        return stream_error(
            definition, "uses a filter other than FlateDecode: a surgical save cannot unpack it");
    }
    std::string data(static_cast<std::size_t>(stream.data_length), '\0');
    Result<std::size_t> got = read_at(file_, stream.data_offset, data.data(), data.size());
    if (!got) return std::move(got).error();
    if (*got != data.size()) {
        return stream_error(definition,
                            "is not where the scan found it: the source changed since it was "
                            "scanned");
    }
    if (!stream.compressed) {
        if (data.size() > keep) data.resize(static_cast<std::size_t>(keep));
        return data;
    }
    std::string out;
    bool over_budget = false;
    // Only the bytes kept are inflated: the index of a stream is read without the rest.
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(keep, SIZE_MAX));
    Status status = decoder_.decode_prefix(data, most, [&](std::string_view piece) {
        if (piece.size() > budget_) {
            over_budget = true;
            return false;
        }
        budget_ -= piece.size();
        out.append(piece.substr(
            0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), keep - out.size()))));
        return out.size() < keep;
    });
    if (over_budget) {
        return stream_error(definition, "decodes to more data than a save of this file may unpack");
    }
    if (!status) return stream_error(definition, "does not decode: " + status.error().message());
    return out;
}

Result<std::vector<PackedObject>> ObjectStreamUnpacker::index(const ObjectStreamSource& stream,
                                                              const Definition& definition) {
    if (!stream.count || !stream.first) {
        return stream_error(definition, "has no /N or /First: its objects cannot be found");
    }
    const std::uint64_t first = *stream.first;
    Result<std::string> head = decode(stream, definition, first);
    if (!head) return std::move(head).error();
    if (head->size() < first) return stream_error(definition, "ends inside its index");
    std::vector<PackedObject> objects;
    IntegerReader index(*head);
    for (std::uint64_t i = 0; i < *stream.count; ++i) {
        std::optional<std::uint64_t> pair[2];
        for (auto& value : pair) {
            value = index.next();
            if (!value) return stream_error(definition, "has an index that is not number pairs");
        }
        if (*pair[1] > UINT64_MAX - first) return stream_error(definition, "has a bad offset");
        objects.push_back({*pair[0], first + *pair[1], UINT64_MAX});
    }
    // Each object ends where the next one in the data begins.
    std::vector<PackedObject*> by_offset;
    for (PackedObject& object : objects) by_offset.push_back(&object);
    std::stable_sort(
        by_offset.begin(), by_offset.end(),
        [](const PackedObject* a, const PackedObject* b) { return a->begin < b->begin; });
    for (std::size_t i = 0; i + 1 < by_offset.size(); ++i)
        by_offset[i]->end = by_offset[i + 1]->begin;
    return objects;
}

Result<std::string_view> ObjectStreamUnpacker::decoded(const ObjectStreamSource& stream,
                                                       const Definition& definition) {
    if (cached_ != &stream) {
        cached_ = nullptr;
        Result<std::string> data = decode(stream, definition, UINT64_MAX);
        if (!data) return std::move(data).error();
        cache_ = std::move(data).value();
        cached_ = &stream;
    }
    return std::string_view(cache_);
}

void append_packed_definition(std::string& out, std::uint64_t number, std::string_view body) {
    while (!body.empty() && is_pdf_whitespace(body.front())) body.remove_prefix(1);
    while (!body.empty() && is_pdf_whitespace(body.back())) body.remove_suffix(1);
    char digits[20];
    const char* digits_end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, static_cast<std::size_t>(digits_end - digits));
    out += " 0 obj\n";
    out += body;
    out += "\nendobj";
}

}  // namespace ostrel
