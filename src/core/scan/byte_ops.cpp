/*
 * Finds "%%EOF" markers, measures where a revision ends and where its trailer facts lie, and reads
 * decimal digit strings into fixed-width integers. revision_end and trailer_region both take a
 * marker offset such as those find_eof_markers returns. Both strict parsers share parse_digits and
 * catch overflow before it happens.
 */
#include "core/scan/byte_ops.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

constexpr std::string_view kEof = "%%EOF";

template <class Unsigned>
Result<Unsigned> parse_digits(std::string_view digits) {
    if (digits.empty()) return Error("cannot parse integer from empty string");
    Unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return Error("invalid digit found in string");
        auto digit = static_cast<Unsigned>(c - '0');
        // Overflow is caught before the multiply. For uint64_t, value 1844674407370955161 passes
        // with digit 5 and gives exactly the maximum. With digit 6 the bound drops to
        // 1844674407370955160, so the digit is refused.
        if (value > (std::numeric_limits<Unsigned>::max() - digit) / 10) {
            return Error("number too large to fit in target type");
        }
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

}  // namespace

std::vector<std::uint64_t> find_eof_markers(std::string_view bytes) {
    std::vector<std::uint64_t> markers;
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    const char* at = begin;
    // "%%EOF" cannot overlap itself, so every occurrence is a marker.
    while (end - at >= static_cast<std::ptrdiff_t>(kEof.size())) {
        // The search skips the last four bytes, so any '%' it finds has room for the five-byte
        // compare. For example, with 10 bytes left only the first 6 are searched.
        const void* found =
            std::memchr(at, '%', static_cast<std::size_t>(end - at) - (kEof.size() - 1));
        if (!found) break;
        at = static_cast<const char*>(found);
        if (std::memcmp(at, kEof.data(), kEof.size()) == 0) {
            markers.push_back(static_cast<std::uint64_t>(at - begin));
            at += kEof.size();
        } else {
            // Moving one byte on a mismatch lets "%%%EOF" still match at its second '%'.
            ++at;
        }
    }
    return markers;
}

std::uint64_t revision_end(std::string_view bytes, std::uint64_t marker) {
    // The end is clamped to the size, so a marker offset too close to the end never gives an end
    // past the bytes.
    std::uint64_t end = std::min<std::uint64_t>(marker + kEof.size(), bytes.size());
    while (end < bytes.size() && (bytes[end] == '\r' || bytes[end] == '\n')) ++end;
    return end;
}

ByteRange trailer_region(const FileIndex& file, std::uint64_t marker, std::uint64_t lookback) {
    std::uint64_t length = file.size();
    // The begin takes 0 rather than wrapping when the marker is nearer the start than `lookback`.
    // For example, marker 1000 with lookback 4096 gives a begin of 0.
    ByteRange window{marker < lookback ? 0 : marker - lookback,
                     std::min<std::uint64_t>(length, marker + kEof.size())};
    if (auto keyword = file.last_in(Needle::trailer, window)) window.begin = *keyword;
    return window;
}

std::optional<std::int64_t> as_int64(const DecimalValue& number) {
    // A number the index flagged too_large is refused, and so is any value above the int64_t
    // maximum.
    if (number.too_large ||
        number.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number.value);
}

Result<std::uint64_t> parse_u64(std::string_view digits) {
    return parse_digits<std::uint64_t>(digits);
}

Result<std::int64_t> parse_i64(std::string_view digits) {
    // The digits are read as unsigned and then range-checked, so "9223372036854775808" fits a
    // uint64_t but is refused here.
    auto value = parse_digits<std::uint64_t>(digits);
    if (!value) return std::move(value).error();
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error("number too large to fit in target type");
    }
    return static_cast<std::int64_t>(*value);
}

}  // namespace ostrel
