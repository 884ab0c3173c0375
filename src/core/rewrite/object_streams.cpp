/*
 * Reads the raw data of object streams from the source file and inflates it under one byte budget
 * shared by a whole save. It parses a stream's index into object numbers and offsets, keeps whole
 * decoded streams in one bounded block for the writing, and writes packed objects out as plain
 * definitions. ObjectStreamUnpacker::index inflates only the first /First bytes and hands them to
 * read_index. decoded and decoded_within inflate everything. Both paths take their bytes through
 * read_stream_data and the private decode, which charges every inflated piece to a budget.
 */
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

// The index's numbers when it is the usual plain digits and white space only, in
// which case the general reader would read them alike; none otherwise (or when
// a number is too large), for the general reader to decide.
std::optional<std::vector<std::uint64_t>> plain_index_numbers(std::string_view index,
                                                              std::uint64_t count) {
    // Numbers of up to 19 digits cannot overflow; longer ones are left to the general reader.
    constexpr std::size_t kSafeDigits = 19;
    // The reserve assumes two numbers per pair, capped by the index size, so a huge /N in a small
    // index does not allocate much.
    std::vector<std::uint64_t> numbers;
    numbers.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, index.size()) * 2));
    const char* at = index.data();
    const char* const end = at + index.size();
    // Subtracting '0' and comparing as unsigned rejects both sides in one test, since characters
    // below '0' wrap to large values.
    const auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
    while (at < end) {
        if (!is_digit(*at)) {
            // Any byte other than a digit or PDF white space, such as a comment or a sign, sends
            // the whole index to the general reader.
            if (!is_pdf_whitespace(*at)) return std::nullopt;
            ++at;
            continue;
        }
        const char* const start = at;
        std::uint64_t value = 0;
        for (; at < end && is_digit(*at); ++at)
            value = value * 10 + static_cast<unsigned char>(*at - '0');
        // An over-long run has wrapped around, so its length is checked before its value is kept;
        // 20 or more digits give none.
        if (static_cast<std::size_t>(at - start) > kSafeDigits) return std::nullopt;
        numbers.push_back(value);
    }
    // Fewer than /N whole pairs are left to the general reader to report, and numbers past the
    // pairs are ignored. Example: "12 0 13 40" with count 2 gives 12, 0, 13, 40.
    if (numbers.size() / 2 < count) return std::nullopt;
    return numbers;
}

Result<std::string> read_stream_data(const FileHandle& file, const ObjectStreamSource& stream,
                                     const Definition& definition) {
    if (stream.other_filter) {
        return stream_error(
            definition, "uses a filter other than FlateDecode: a surgical save cannot unpack it");
    }
    std::string data(static_cast<std::size_t>(stream.data_length), '\0');
    Result<std::size_t> got = read_at(file, stream.data_offset, data.data(), data.size());
    if (!got) return std::move(got).error();
    // A short read means the file ends before the length the scan recorded.
    if (*got != data.size()) {
        return stream_error(definition,
                            "is not where the scan found it: the source changed since it was "
                            "scanned");
    }
    return data;
}

Result<std::string> ObjectStreamUnpacker::decode(const ObjectStreamSource& stream,
                                                 const Definition& definition, std::uint64_t keep,
                                                 std::uint64_t& budget) {
    Result<std::string> encoded_data = read_stream_data(file_, stream, definition);
    if (!encoded_data) return encoded_data;
    std::string data = std::move(encoded_data).value();
    // Unfiltered data is already decoded, so it is only cut to keep and is not charged to the
    // budget.
    if (!stream.compressed) {
        if (data.size() > keep) data.resize(static_cast<std::size_t>(keep));
        return data;
    }
    std::string out;
    // Room for what object streams usually expand to, so that the data is seldom moved.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(keep, 4 * data.size())));
    bool over_budget = false;
    // Only the bytes kept are inflated: the index of a stream is read without the rest.
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(keep, SIZE_MAX));
    Status status = decoder_.decode_prefix(data, most, [&](std::string_view piece) {
        // A piece larger than what is left stops decoding. A piece is charged whole even when only
        // part of it is kept, so the budget counts bytes inflated rather than bytes returned.
        if (piece.size() > budget) {
            over_budget = true;
            return false;
        }
        budget -= piece.size();
        out.append(piece.substr(
            0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), keep - out.size()))));
        // Returning false once keep bytes are held stops the inflation early.
        return out.size() < keep;
    });
    // This is checked before the status, so running out of budget is reported as such, whatever
    // the decoder gives back.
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
    // Only the first /First bytes, the index, are inflated, and they are charged to the shared
    // budget.
    Result<std::string> head = decode(stream, definition, *stream.first, budget_);
    if (!head) return std::move(head).error();
    return read_index(stream, definition, *head);
}

Result<std::vector<PackedObject>> read_index(const ObjectStreamSource& stream,
                                             const Definition& definition,
                                             std::string_view decoded) {
    if (!stream.count || !stream.first) {
        return stream_error(definition, "has no /N or /First: its objects cannot be found");
    }
    const std::uint64_t first = *stream.first;
    // Example: /First 40 needs at least 40 decoded bytes, and the offsets in the index count from
    // there.
    if (decoded.size() < first) return stream_error(definition, "ends inside its index");
    const std::string_view head = decoded.substr(0, static_cast<std::size_t>(first));
    std::vector<PackedObject> objects;
    const auto add = [&](std::uint64_t number, std::uint64_t offset) -> Status {
        // An offset that would wrap when /First is added is refused. Every end starts as
        // UINT64_MAX, the end of the data, and the last object by offset keeps it.
        if (offset > UINT64_MAX - first) return stream_error(definition, "has a bad offset");
        objects.push_back({number, first + offset, UINT64_MAX});
        return {};
    };
    if (std::optional<std::vector<std::uint64_t>> numbers =
            plain_index_numbers(head, *stream.count)) {
        objects.reserve(static_cast<std::size_t>(*stream.count));
        for (std::uint64_t i = 0; i < *stream.count; ++i) {
            if (Status added = add((*numbers)[2 * i], (*numbers)[2 * i + 1]); !added)
                return added.error();
        }
    } else {
        IntegerReader index(head);
        for (std::uint64_t i = 0; i < *stream.count; ++i) {
            std::optional<std::uint64_t> pair[2];
            for (auto& value : pair) {
                value = index.next();
                if (!value)
                    return stream_error(definition, "has an index that is not number pairs");
            }
            if (Status added = add(*pair[0], *pair[1]); !added) return added.error();
        }
    }
    // Each object ends where the next one in the data begins.
    if (std::is_sorted(
            objects.begin(), objects.end(),
            [](const PackedObject& a, const PackedObject& b) { return a.begin < b.begin; })) {
        // Example: index "10 0 11 25" with /First 40 gives begins 40 and 65, so object 10 ends at
        // 65 and object 11 runs to the end.
        for (std::size_t i = 0; i + 1 < objects.size(); ++i) objects[i].end = objects[i + 1].begin;
        return objects;
    }
    // When the index is out of order, pointers are sorted instead of the objects, so the result
    // keeps index order while the ends follow offset order. The stable sort gives the earlier of
    // two objects with the same begin an empty range.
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
    // The cache is keyed by the stream's address, so it serves only the same ObjectStreamSource
    // object.
    if (cached_ != &stream) {
        // Cleared first, so a failed decode leaves no stream marked as cached.
        cached_ = nullptr;
        Result<std::string> data = decode(stream, definition, UINT64_MAX, budget_);
        if (!data) return std::move(data).error();
        cache_ = std::move(data).value();
        cached_ = &stream;
    }
    return std::string_view(cache_);
}

std::optional<std::string> ObjectStreamUnpacker::decoded_within(const ObjectStreamSource& stream,
                                                                const Definition& definition,
                                                                std::uint64_t most) {
    // The limit never exceeds what the budget still allows.
    const std::uint64_t limit = std::min(most, budget_);
    // A flate stream is first tried with the whole-buffer inflater. Only a not_whole outcome falls
    // through to the streaming decoder, which reads the data from the file again.
    if (stream.compressed && !stream.other_filter) {
        Result<std::string> data = read_stream_data(file_, stream, definition);
        // A read failure gives none, as do the failures below, leaving the budget as it was.
        if (!data) return std::nullopt;
        std::string out;
        switch (whole_.inflate(*data, limit, out)) {
            case WholeInflater::Outcome::done:
                budget_ -= out.size();
                return out;
            case WholeInflater::Outcome::too_large:
                return std::nullopt;
            case WholeInflater::Outcome::not_whole:
                break;  // zlib's reading decides what it holds
        }
    }
    // The streaming path charges a local copy, so budget_ changes only when the data fits.
    std::uint64_t left = limit;
    // One byte more than allowed shows that the data goes on past it.
    Result<std::string> data = decode(stream, definition, limit + 1, left);
    if (!data || data->size() > limit) return std::nullopt;
    budget_ -= limit - left;
    return std::move(data).value();
}

char* KeptStreams::reserve(std::size_t size) {
    // Memory comes from one block by advancing used_. Released bytes are never handed out again,
    // only returned to the system by release().
    if (size > room()) return nullptr;
    static char nothing;
    // An empty request gets a non-null address, so null still means only that the data did not
    // fit.
    if (size == 0) return &nothing;
    // The whole bound is allocated at the first non-empty request, so a save that keeps nothing
    // allocates nothing.
    if (memory_.size() == 0) memory_ = LargeBuffer(static_cast<std::size_t>(bound_));
    char* data = memory_.data() + used_;
    used_ += size;
    return data;
}

void KeptStreams::keep_reserved(std::size_t stream, std::string_view data) {
    if (kept_.size() <= stream) kept_.resize(stream + 1);
    kept_[stream] = data;
}

void KeptStreams::keep(std::size_t stream, std::string_view data) {
    char* copy = reserve(data.size());
    // Data that does not fit is not kept, and find() then gives none for that stream.
    if (!copy) return;
    std::copy(data.begin(), data.end(), copy);
    keep_reserved(stream, {copy, data.size()});
}

std::optional<std::string_view> KeptStreams::find(std::size_t stream) const {
    return stream < kept_.size() ? kept_[stream] : std::nullopt;
}

void KeptStreams::release(std::size_t stream) {
    // A stream never kept, or already released, is ignored, so releasing twice does nothing.
    if (stream >= kept_.size() || !kept_[stream]) return;
    const std::string_view data = *kept_[stream];
    kept_[stream].reset();
    // Empty data points at the static byte from reserve(), not into the block.
    if (data.empty()) return;
    auto at = static_cast<std::uint64_t>(data.data() - memory_.data());
    const std::uint64_t end = at + data.size();
    // One counter for each chunk of the bound, created at the first release.
    if (released_.empty()) released_.resize(static_cast<std::size_t>(bound_ / kChunk + 1));
    while (at < end) {
        const std::uint64_t chunk = at / kChunk;
        // Data may span chunks, and each chunk is credited with its own part. Example with 2 MiB
        // chunks: data from 3 MiB to 5 MiB adds 1 MiB to chunk 1 and 1 MiB to chunk 2.
        const std::uint64_t chunk_end = std::min(end, (chunk + 1) * kChunk);
        released_[chunk] += chunk_end - at;
        // Every byte of a chunk is kept once at most, so this is all of it.
        if (released_[chunk] == kChunk) memory_.discard(chunk * kChunk, kChunk);
        at = chunk_end;
    }
}

std::string_view trimmed_packed_body(std::string_view body) {
    while (!body.empty() && is_pdf_whitespace(body.front())) body.remove_prefix(1);
    while (!body.empty() && is_pdf_whitespace(body.back())) body.remove_suffix(1);
    return body;
}

namespace {

constexpr std::string_view kPackedHeaderEnd = " 0 obj\n";
constexpr std::string_view kPackedEnd = "\nendobj";

}  // namespace

// Example: number 12 and body "<<>>" give 2 + 7 + 4 + 7 = 20 bytes, "12 0 obj\n<<>>\nendobj".
std::size_t packed_definition_length(std::uint64_t number, std::string_view body) {
    // Twenty characters hold the largest 64-bit number.
    char digits[20];
    const char* digits_end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return static_cast<std::size_t>(digits_end - digits) + kPackedHeaderEnd.size() + body.size() +
           kPackedEnd.size();
}

char* write_packed_definition(char* out, std::uint64_t number, std::string_view body) {
    out = std::to_chars(out, out + 20, number).ptr;
    out = std::copy(kPackedHeaderEnd.begin(), kPackedHeaderEnd.end(), out);
    out = std::copy(body.begin(), body.end(), out);
    return std::copy(kPackedEnd.begin(), kPackedEnd.end(), out);
}

void append_packed_definition(std::string& out, std::uint64_t number, std::string_view body) {
    body = trimmed_packed_body(body);
    const std::size_t at = out.size();
    // The string is grown to the exact length first, and the definition is written into it in
    // place.
    out.resize(at + packed_definition_length(number, body));
    write_packed_definition(out.data() + at, number, body);
}

}  // namespace ostrel
