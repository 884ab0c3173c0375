#include "core/scan/file_index.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {
namespace {

constexpr std::array<std::string_view, kNeedleCount> kNeedles = {
    "%%EOF",       "endobj",          "trailer",         "stream",
    "endstream",   "/Annots",         "/Contents",       "/Linearized",
    "/Encrypt",    "/Type /Annot",    "/Subtype /Stamp", "/Subtype /Ink",
    "/InkList",    "/PPKType (draw)", "/AAPL:AKExtras",  "/AAPL:AKAnnotationV2",
    "Mobile User",
};

// The byte classes of the patterns, ASCII only. Whitespace includes vertical tab.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(unsigned char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }

// How often the pass looks at its stop token (a power of two): a few milliseconds of work.
constexpr std::size_t kStopCheckBytes = std::size_t{1} << 22;

// First byte of every needle and pattern: '/' alone, or one of the pairs
// "%%", "ob", "st", "tr", "Mo". The vector loop tests sixteen positions at once.
inline bool is_candidate(const unsigned char* p, std::size_t i, std::size_t n) {
    unsigned char c = p[i];
    if (c == '/') return true;
    if (i + 1 >= n) return false;
    unsigned char d = p[i + 1];
    return (c == '%' && d == '%') || (c == 'o' && d == 'b') || (c == 's' && d == 't') ||
           (c == 't' && d == 'r') || (c == 'M' && d == 'o');
}

}  // namespace

std::string_view needle_bytes(Needle needle) { return kNeedles[static_cast<std::size_t>(needle)]; }

FileIndex FileIndex::build(std::string_view bytes, std::stop_token stop) {
    FileIndex index;
    index.bytes_ = bytes;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i lower_o = _mm_set1_epi8('o');
    const __m128i lower_b = _mm_set1_epi8('b');
    const __m128i lower_s = _mm_set1_epi8('s');
    const __m128i lower_t = _mm_set1_epi8('t');
    const __m128i lower_r = _mm_set1_epi8('r');
    const __m128i upper_m = _mm_set1_epi8('M');
    for (; i + 17 <= n; i += 16) {
        if ((i & (kStopCheckBytes - 1)) == 0 && stop.stop_requested()) return index;
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i hit = _mm_cmpeq_epi8(here, slash);
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, percent), _mm_cmpeq_epi8(next, percent)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_o), _mm_cmpeq_epi8(next, lower_b)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_s), _mm_cmpeq_epi8(next, lower_t)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, lower_t), _mm_cmpeq_epi8(next, lower_r)));
        hit = _mm_or_si128(
            hit, _mm_and_si128(_mm_cmpeq_epi8(here, upper_m), _mm_cmpeq_epi8(next, lower_o)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            index.examine(i + static_cast<std::size_t>(__builtin_ctz(mask)));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < n; ++i) {
        if ((i & (kStopCheckBytes - 1)) == 0 && stop.stop_requested()) return index;
        if (is_candidate(p, i, n)) index.examine(i);
    }
    // A scan keeps this index while it makes one record per marker: first give back
    // the room that growth by doubling left unused in the marker list (up to half).
    index.positions_[static_cast<std::size_t>(Needle::eof)].shrink_to_fit();
    return index;
}

// Records whatever begins at `i`, which the caller found to be a candidate.
void FileIndex::examine(std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::size_t n = bytes_.size();
    // Literal comparisons of known, small length: the compiler expands them in place.
    auto at = [&]<std::size_t N>(std::size_t pos, const char(&text)[N]) {
        constexpr std::size_t length = N - 1;
        return pos <= n && length <= n - pos && std::memcmp(p + pos, text, length) == 0;
    };
    auto skip = [&](std::size_t pos, auto&& in_class) {
        while (pos < n && in_class(p[pos])) ++pos;
        return pos;
    };
    // "/Key\s*/NAME" or "/Key\s+DIGITS" after a key of `key_length` bytes.
    auto name_after = [&](std::size_t key_length, LargeVector<NameMatch>& out) {
        std::size_t slash = skip(i + key_length, is_space);
        if (slash >= n || p[slash] != '/') return;
        std::size_t name_end = skip(slash + 1, is_alnum);
        if (name_end > slash + 1) out.push_back({i, slash + 1, name_end});
    };
    auto number_after = [&](std::size_t key_length, LargeVector<NumberMatch>& out) {
        std::size_t digits = skip(i + key_length, is_space);
        if (digits == i + key_length) return;
        std::size_t digits_end = skip(digits, is_digit);
        if (digits_end > digits) out.push_back({i, digits, digits_end});
    };

    switch (p[i]) {
        case '/':
            if (i + 1 >= n) return;
            switch (p[i + 1]) {
                case 'A':
                    if (at(i, "/Annots")) record(Needle::annots, i);
                    if (at(i, "/AAPL:AKExtras")) record(Needle::apple_extras, i);
                    if (at(i, "/AAPL:AKAnnotationV2")) record(Needle::apple_v2, i);
                    return;
                case 'C':
                    if (at(i, "/Contents")) record(Needle::contents, i);
                    return;
                case 'L':
                    if (at(i, "/Linearized")) record(Needle::linearized, i);
                    return;
                case 'E':
                    if (at(i, "/Encrypt")) record(Needle::encrypt, i);
                    return;
                case 'I':
                    if (at(i, "/InkList")) record(Needle::ink_list, i);
                    return;
                case 'T':
                    if (!at(i, "/Type")) return;
                    if (at(i, "/Type /Annot")) record(Needle::type_annot, i);
                    name_after(5, types_);
                    return;
                case 'S':
                    if (at(i, "/Size")) {
                        number_after(5, sizes_);
                        return;
                    }
                    if (!at(i, "/Subtype")) return;
                    if (at(i, "/Subtype /Stamp")) record(Needle::subtype_stamp, i);
                    if (at(i, "/Subtype /Ink")) record(Needle::subtype_ink, i);
                    name_after(8, subtypes_);
                    return;
                case 'P':
                    if (at(i, "/Prev")) number_after(5, prevs_);
                    if (at(i, "/PPKType (draw)")) record(Needle::apple_draw, i);
                    return;
                case 'R': {
                    if (!at(i, "/Root")) return;
                    // \s+ (\d+) \s+ (\d+) \s+ R
                    std::size_t obj = skip(i + 5, is_space);
                    std::size_t obj_end = skip(obj, is_digit);
                    std::size_t gen = skip(obj_end, is_space);
                    std::size_t gen_end = skip(gen, is_digit);
                    std::size_t r = skip(gen_end, is_space);
                    if (obj > i + 5 && obj_end > obj && gen > obj_end && gen_end > gen &&
                        r > gen_end && r < n && p[r] == 'R') {
                        roots_.push_back({i, {obj, obj_end}, {gen, gen_end}, r + 1});
                    }
                    return;
                }
                default:
                    return;
            }
        case '%':
            if (at(i, "%%EOF")) record(Needle::eof, i);
            return;
        case 't':
            if (at(i, "trailer")) record(Needle::trailer, i);
            return;
        case 'M':
            if (at(i, "Mobile User")) record(Needle::mobile_user, i);
            return;
        case 's':
            if (!at(i, "stream")) return;
            if (i >= 3 && at(i - 3, "end")) record(Needle::endstream, i - 3);
            record(Needle::stream, i);
            if (i + 6 < n && (p[i + 6] == '\r' || p[i + 6] == '\n')) {
                stream_starts_.push_back({i, p[i + 6] == '\r' && i + 7 < n && p[i + 7] == '\n'});
            }
            return;
        case 'o': {
            if (!at(i, "obj")) return;
            if (i >= 3 && at(i - 3, "end")) record(Needle::endobj, i - 3);
            // A header ends "obj" and no word character may follow. A revision
            // always ends with "%%EOF" or a line break, so "obj" never ends
            // exactly at a revision's end: looking past it into the file is exact.
            if (i + 3 < n && is_word(p[i + 3])) return;
            // Walk back over the maximal runs: whitespace, digits, whitespace, digits.
            auto back = [&](std::size_t pos, auto&& in_class) {
                while (pos > 0 && in_class(p[pos - 1])) --pos;
                return pos;
            };
            std::size_t gen_end = back(i, is_space);
            std::size_t gen = back(gen_end, is_digit);
            std::size_t obj_end = back(gen, is_space);
            std::size_t obj = back(obj_end, is_digit);
            if (gen_end < i && gen < gen_end && obj_end < gen && obj < obj_end) {
                headers_.push_back({{obj, obj_end}, {gen, gen_end}, i});
            }
            return;
        }
        default:
            return;
    }
}

std::uint64_t FileIndex::count_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    std::uint64_t length = needle_bytes(needle).size();
    if (range.size() < length) return 0;
    auto first = std::lower_bound(list.begin(), list.end(), range.begin);
    auto last = std::upper_bound(first, list.end(), range.end - length);
    return static_cast<std::uint64_t>(last - first);
}

std::optional<std::uint64_t> FileIndex::first_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    auto it = std::lower_bound(list.begin(), list.end(), range.begin);
    if (it == list.end() || !range.contains(*it, needle_bytes(needle).size())) return std::nullopt;
    return *it;
}

std::optional<std::uint64_t> FileIndex::last_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    std::uint64_t length = needle_bytes(needle).size();
    if (range.size() < length) return std::nullopt;
    auto it = std::upper_bound(list.begin(), list.end(), range.end - length);
    if (it == list.begin() || *(it - 1) < range.begin) return std::nullopt;
    return *(it - 1);
}

std::optional<std::string_view> FileIndex::first_number_in(const LargeVector<NumberMatch>& matches,
                                                           ByteRange range) const {
    auto it =
        std::lower_bound(matches.begin(), matches.end(), range.begin,
                         [](const NumberMatch& m, std::uint64_t pos) { return m.start < pos; });
    // A later match starts after this one's digits, so if this one's digits
    // begin past the range, so do all the others.
    if (it == matches.end() || it->digits_begin >= range.end) return std::nullopt;
    std::uint64_t end = std::min(it->digits_end, range.end);
    return bytes_.substr(it->digits_begin, end - it->digits_begin);
}

const ReferenceMatch* FileIndex::first_reference_in(ByteRange range) const {
    auto it =
        std::lower_bound(roots_.begin(), roots_.end(), range.begin,
                         [](const ReferenceMatch& m, std::uint64_t pos) { return m.start < pos; });
    if (it == roots_.end() || it->end > range.end) return nullptr;
    return &*it;
}

}  // namespace ostrel
