// The file index finds patterns with hand-written matchers. These tests run
// the pattern texts themselves (RE2, Latin-1, with \s written out to include
// vertical tab) over the same bytes and expect the same answers.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "core/scan/byte_ops.hpp"
#include "core/scan/classify.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/stream_data.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

// Latin-1 makes each byte one character, so the patterns match raw bytes, including those above
// 127 in compressed content, as the byte-wise matchers see them; log_errors off keeps RE2 quiet.
RE2::Options latin1() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
}

// Pasted between string literals, so each pattern below becomes one literal with the whitespace
// class spelled out in place.
#define WS "[\\t\\n\\v\\f\\r ]"
// (?m) lets ^ match at the start and after each \n but not after a lone \r; \b after obj rejects
// "objx" and "obj_", since x and _ are word characters. Example: "\n9 9 objx" gives no header,
// "\n3\v0\fobj\n" gives one.
const RE2 kHeader("(?m)^(\\d+)" WS "+(\\d+)" WS "+obj\\b", latin1());
const RE2 kType("/Type" WS "*/([A-Za-z0-9]+)", latin1());
const RE2 kSubtype("/Subtype" WS "*/([A-Za-z0-9]+)", latin1());
// Both separators before the numbers need at least one whitespace byte, so "/Root 1 R" from the
// alphabet never matches while "/Root\n12 0\nR" does.
const RE2 kRoot("/Root" WS "+(\\d+)" WS "+(\\d+)" WS "+R", latin1());
const RE2 kSize("/Size" WS "+(\\d+)", latin1());
const RE2 kPrev("/Prev" WS "+(\\d+)", latin1());
// The keyword followed by CRLF, LF or a bare CR; in "stream\r\n" the first alternative takes both
// bytes, and "endstream" matches too since it ends in the keyword.
const RE2 kStreamStart("(?s)stream\\r?\\n|stream\\r", latin1());

// Text made of the pieces the patterns care about, shuffled at random.
std::string random_text(std::mt19937& rng, std::size_t pieces) {
    // Static, so the page content is compressed once and every text reuses the same bytes.
    static const std::string content = testing::zlib_compress(testing::page_content_text());
    static const std::vector<std::string> alphabet = {
        "0",
        "7",
        "12",
        "007",
        " ",
        "  ",
        "\n",
        "\r",
        "\r\n",
        "\v",
        "\t",
        "\f",
        "obj",
        "endobj",
        "objx",
        "obj_",
        "x",
        "_",
        "R",
        "/",
        "/Type",
        "/Type ",
        "/Subtype",
        "/Size",
        "/Prev",
        "/Root",
        "Page",
        "Annot",
        "Ink",
        "/Annot",
        "/Type /Annot",
        "/Subtype /Ink",
        "stream",
        "endstream",
        "trailer",
        "%%EOF",
        "/Annots",
        "/Contents",
        "/Linearized",
        "/Encrypt",
        "/InkList",
        "Mobile User",
        "<<",
        ">>",
        "BT /F1 12 Tf (x) Tj ET ",
        content,
        // Whole and nearly whole matches, so that the rare shapes occur often.
        "\n1 0 obj",
        "\n12\t0 obj",
        "1 0 obj",
        "\n007 00 obj",
        "\n9 9 objx",
        "\n3\v0\fobj\n",
        "/Root 1 0 R",
        "/Root\n12 0\nR",
        "/Root 1 R",
        "/Size 5",
        "/Prev 10",
        "/Type/Page",
        "/Subtype /Form",
        "\nstream\r\n",
        "\nendstream\n",
        "stream\r",
        // Runs longer than the window of a windowed index, so that windows cut them.
        std::string(70, ' '),
        std::string(70, '0'),
        std::string(25, '9'),
        std::string(70, 'A'),
        std::string(35, '\n'),
        "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
        "\n" + std::string(70, '0') + "12" + std::string(70, ' ') + "7 obj",
        "\n12" + std::string(70, ' ') + std::string(70, '0') + "\nobj",
        "/Type" + std::string(70, ' ') + "/Page" + std::string(70, 'x'),
        "/Root" + std::string(70, '\n') + std::string(70, '0') + "1 0" + std::string(70, ' ') + "R",
        "/Size " + std::string(70, '0') + "18446744073709551616",
    };
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    // Pieces are joined with nothing between them, so matches also form across piece boundaries,
    // such as "/Type", "/" and "Page" in a row.
    for (std::size_t i = 0; i < pieces; ++i) text += alphabet[pick(rng)];
    return text;
}

// 400 random texts of 5 to 124 pieces (5 + i % 120), from a fixed seed so every run checks the
// same bytes, then two built documents: the default one and one with CRLF line ends and a
// cross-reference stream.
std::vector<std::string> corpus() {
    std::vector<std::string> texts;
    std::mt19937 rng(12345);
    for (int i = 0; i < 400; ++i) texts.push_back(random_text(rng, 5 + i % 120));
    texts.push_back(testing::base_document().bytes());
    texts.push_back(
        testing::base_document(testing::LineEnd::crlf, testing::XrefStyle::stream).bytes());
    return texts;
}

// The index of `text` built both ways: whole from memory, and from a file
// through a window so small that every run and match is cut somewhere.
const IndexReading kReadThrough64{.window = 64, .map_chunk = 0};

class BothWays {
  public:
    // whole_ is built from the string in memory; dir_ is declared first, so the folder exists
    // before the body writes the file into it.
    explicit BothWays(const std::string& text) : whole_(FileIndex::build(text)) {
        auto file = open_for_reading(dir_.write("text.pdf", text));
        EXPECT_TRUE(file);
        // The file stays open in file_ because the windowed index is read from it here and
        // bytes_of hands it out again later.
        file_ = std::move(file).value();
        // Built through 64-byte windows with map_chunk 0, as kReadThrough64 sets.
        auto windowed = FileIndex::build(ByteSource::of_file(file_), {}, kReadThrough64);
        EXPECT_TRUE(windowed);
        windowed_ = std::move(windowed).value();
    }
    std::vector<const FileIndex*> indexes() const { return {&whole_, &windowed_}; }
    // Gives each index the bytes it was built from, told apart by address: memory for whole_, the
    // open file for windowed_.
    ByteSource bytes_of(const FileIndex* index, const std::string& text) const {
        return index == &whole_ ? ByteSource::of_memory(text) : ByteSource::of_file(file_);
    }

  private:
    // Members are destroyed in reverse order, so the folder goes last, after the file handle.
    testing::TempDir dir_;
    FileHandle file_;
    FileIndex whole_;
    FileIndex windowed_;
};

// One header as the regex sees it: the offset of its first digit and the two digit runs as text;
// the defaulted == lets vectors of them be compared whole.
struct Capture {
    std::size_t begin;
    std::string a, b;
    friend bool operator==(const Capture&, const Capture&) = default;
};

TEST(PatternEquivalence, ObjectHeadersMatchTheRegex) {
    for (const std::string& text : corpus()) {
        std::vector<Capture> expected;
        re2::StringPiece input(text), n, g;
        re2::StringPiece whole;
        std::size_t pos = 0;
        // Each pass takes the next match at or after pos; the loop ends when Match finds none.
        while (pos <= text.size() &&
               kHeader.Match(input, pos, text.size(), RE2::UNANCHORED, &whole, 1)) {
            std::string first, second;
            // Matches again inside the whole match to take its two digit runs, since Match above
            // was asked only for the whole.
            RE2::PartialMatch(whole, "(\\d+)" WS "+(\\d+)", &first, &second);
            expected.push_back(
                {static_cast<std::size_t>(whole.data() - text.data()), first, second});
            // Searching resumes at the match's end, so the expected matches never overlap.
            pos = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
        }
        BothWays both(text);
        for (const FileIndex* index : both.indexes()) {
            std::vector<Capture> found;
            // The index lists headers without the line-start rule, marking instead whether a line
            // feed or carriage return comes just before the digits; the loop checks those marks
            // against the text.
            for (const HeaderMatch& h : index->headers()) {
                std::size_t start = h.obj_digits.begin;
                EXPECT_EQ(h.after_line_feed, start > 0 && text[start - 1] == '\n');
                EXPECT_EQ(h.after_carriage_return, start > 0 && text[start - 1] == '\r');
                // For both numbers, too_large is set exactly when parse_u64 rejects the digits,
                // and otherwise value equals the parse: "007" gives 7, and 70 zeros before "12"
                // still give 12.
                for (auto [range, number] :
                     {std::pair{h.obj_digits, h.obj}, {h.gen_digits, h.gen}}) {
                    auto parsed = parse_u64(text.substr(range.begin, range.size()));
                    EXPECT_EQ(number.too_large, !parsed);
                    if (parsed) {
                        EXPECT_EQ(number.value, *parsed);
                    }
                }
                // Keeps only headers at the start or just after a line feed, which is where (?m)^
                // matches; one after a lone \r is dropped.
                if (start != 0 && text[start - 1] != '\n') continue;
                found.push_back({start, text.substr(start, h.obj_digits.size()),
                                 text.substr(h.gen_digits.begin, h.gen_digits.size())});
            }
            EXPECT_EQ(found, expected) << text;
        }
    }
}

// Captures the first group of the first match anywhere in text; nullopt when there is none.
std::optional<std::string> first_capture(const RE2& pattern, std::string_view text) {
    std::string captured;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &captured))
        return std::nullopt;
    return captured;
}

// Bodies in scan order: starts and ends never decrease.
std::vector<ByteRange> ordered_ranges(std::mt19937& rng, std::size_t length) {
    std::vector<ByteRange> ranges;
    std::uniform_int_distribution<std::size_t> step(0, 12);
    // end carries over from range to range, so it never decreases even when a new begin would
    // allow a smaller one.
    std::uint64_t begin = 0, end = 0;
    while (begin < length) {
        // Each end is at least the previous end and at least begin plus a multiple of 3 up to 36,
        // cut at length. Example: begin 7 after an end of 12 with step 1 gives max(12, 10) = 12,
        // the range [7, 12).
        end = std::min<std::uint64_t>(length, std::max(end, begin + step(rng) * 3));
        ranges.push_back({begin, end});
        // begin moves 0 to 12 bytes, so the same begin can repeat and bodies overlap.
        begin += step(rng);
        // For step values 0, 4, 8 or 12, end jumps ahead by up to 60 bytes, making long bodies
        // that reach past the ones after them.
        end += step(rng) % 4 == 0 ? step(rng) * 5 : 0;
    }
    return ranges;
}

// The content test done the slow way: regex for the data start, last
// "endstream", decode everything.
bool reference_content_like(std::string_view body) {
    re2::StringPiece match;
    if (!kStreamStart.Match(re2::StringPiece(body.data(), body.size()), 0, body.size(),
                            RE2::UNANCHORED, &match, 1)) {
        return false;
    }
    // Data starts just after the first keyword and its line end.
    std::size_t data_begin = static_cast<std::size_t>(match.data() - body.data()) + match.size();
    // The last "endstream" closes the data, so one inside the data does not end it early.
    std::size_t last = body.rfind("endstream");
    // With no closing keyword, or one before the data starts, the body is not content-like.
    if (last == std::string_view::npos || last < data_begin) return false;
    // A decode that fails counts as not content, the same as data that decodes but doesn't look
    // like content.
    auto all = extract_stream_data(body.substr(data_begin, last - data_begin), SIZE_MAX, true);
    return all && looks_like_content(*all);
}

TEST(PatternEquivalence, BodyEvidenceMatchesSearchingEachBody) {
    std::mt19937 rng(777);
    for (const std::string& text : corpus()) {
        BothWays both(text);
        for (const FileIndex* index : both.indexes()) {
            // read_back reads from the same source the index was built from: memory for one index,
            // the file for the other.
            BlockCache read_back(both.bytes_of(index, text));
            EvidenceFinder finder(*index, read_back);
            // The ranges come in scan order, as they would from a pass over the file.
            for (ByteRange range : ordered_ranges(rng, text.size())) {
                std::string_view body = std::string_view(text).substr(range.begin, range.size());
                Result<BodyEvidence> gathered = finder.gather(range);
                ASSERT_TRUE(gathered);
                const BodyEvidence& evidence = *gathered;
                // Turns the finder's view into an owned string so it compares with first_capture's
                // result; absent stays absent.
                auto as_string = [](std::optional<std::string_view> v) {
                    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
                };
                EXPECT_EQ(as_string(evidence.type_name), first_capture(kType, body)) << body;
                EXPECT_EQ(as_string(evidence.subtype_name), first_capture(kSubtype, body)) << body;
                // Each classifying needle must be reported exactly when its bytes occur somewhere
                // in the body.
                for (Needle needle : kClassifyingNeedles) {
                    EXPECT_EQ(evidence.contains(needle),
                              body.find(needle_bytes(needle)) != std::string_view::npos)
                        << needle_bytes(needle) << " in " << body;
                }
                // The content verdict is checked only for bodies holding the stream needle.
                if (evidence.contains(Needle::stream)) {
                    EXPECT_EQ(evidence.content_stream_like, reference_content_like(body)) << body;
                }
            }
        }
    }
}

TEST(PatternEquivalence, TrailerFactsMatchTheRegexes) {
    std::mt19937 rng(99);
    for (const std::string& text : corpus()) {
        BothWays both(text);
        for (const FileIndex* index_of : both.indexes()) {
            const FileIndex& index = *index_of;
            // Ends run up to text.size() inclusive, so regions may be empty or reach the very end.
            std::uniform_int_distribution<std::size_t> at(0, text.size());
            for (int i = 0; i < 20; ++i) {
                std::size_t a = at(rng), b = at(rng);
                ByteRange region{std::min(a, b), std::max(a, b)};
                std::string_view slice = std::string_view(text).substr(region.begin, region.size());
                // /Size and /Prev are checked alike, each pattern with the index's list of its own
                // matches.
                for (auto [pattern, matches] :
                     {std::pair{&kSize, &index.sizes()}, std::pair{&kPrev, &index.prevs()}}) {
                    // The digits as far as the region goes.
                    const NumberMatch* found = index.first_number_in(*matches, region);
                    std::optional<std::string> digits;
                    if (found) {
                        // The regex sees only the slice, so a number running past the region's end
                        // matches with just the digits inside it; the expected text is cut the
                        // same way.
                        digits = text.substr(
                            found->digits_begin,
                            std::min(found->digits_end, region.end) - found->digits_begin);
                        // value comes from the full digit run, not the cut one. The "/Size" run of
                        // 70 zeros then 18446744073709551616 is past the int64 range, so as_int64
                        // must give nullopt there.
                        auto parsed = parse_i64(text.substr(
                            found->digits_begin, found->digits_end - found->digits_begin));
                        EXPECT_EQ(as_int64(found->value),
                                  parsed ? std::optional(*parsed) : std::nullopt);
                    }
                    EXPECT_EQ(digits, first_capture(*pattern, slice)) << slice;
                }
                std::string obj, gen;
                // The first /Root reference in the slice, with its object and generation digits.
                bool expected = RE2::PartialMatch(re2::StringPiece(slice.data(), slice.size()),
                                                  kRoot, &obj, &gen);
                const ReferenceMatch* root = index.first_reference_in(region);
                // The index must find a reference exactly when the regex does, and then the same
                // first one.
                ASSERT_EQ(root != nullptr, expected) << slice;
                if (root) {
                    EXPECT_EQ(text.substr(root->obj_digits.begin, root->obj_digits.size()), obj);
                    EXPECT_EQ(text.substr(root->gen_digits.begin, root->gen_digits.size()), gen);
                    auto parsed = parse_u64(obj);
                    // too_large must match parse_u64's refusal of the object digits.
                    EXPECT_EQ(root->obj.too_large, !parsed);
                    if (parsed) {
                        EXPECT_EQ(root->obj.value, *parsed);
                    }
                }
            }
        }
    }
}

TEST(PatternEquivalence, NeedlePositionsAreEveryOccurrence) {
    for (const std::string& text : corpus()) {
        BothWays both(text);
        for (const FileIndex* index_of : both.indexes()) {
            const FileIndex& index = *index_of;
            // size is the byte length of the text.
            EXPECT_EQ(index.size(), text.size());
            for (std::size_t n = 0; n < kNeedleCount; ++n) {
                auto needle = static_cast<Needle>(n);
                std::vector<std::uint64_t> expected;
                // The next search starts one byte after the last hit, so overlapping occurrences
                // are each counted.
                for (std::size_t at = text.find(needle_bytes(needle)); at != std::string::npos;
                     at = text.find(needle_bytes(needle), at + 1)) {
                    expected.push_back(at);
                }
                const auto& found = index.positions(needle);
                EXPECT_EQ(std::vector<std::uint64_t>(found.begin(), found.end()), expected)
                    << needle_bytes(needle);
            }
            const auto& markers = index.positions(Needle::eof);
            // The index's eof positions must agree with find_eof_markers run on the text.
            EXPECT_EQ(find_eof_markers(text),
                      std::vector<std::uint64_t>(markers.begin(), markers.end()));
            for (std::size_t k = 0; k < markers.size(); ++k)
                EXPECT_EQ(index.revision_end(k), revision_end(text, markers[k]));
            const auto& starts = index.stream_starts();
            std::vector<std::uint64_t> keywords;
            for (const StreamStart& start : starts) keywords.push_back(start.keyword);
            std::vector<std::uint64_t> expected_keywords;
            re2::StringPiece input(text), match;
            for (std::size_t pos = 0;
                 kStreamStart.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1);) {
                expected_keywords.push_back(static_cast<std::size_t>(match.data() - text.data()));
                // One past each start, so keywords that share bytes are all found.
                pos = expected_keywords.back() + 1;
            }
            EXPECT_EQ(keywords, expected_keywords);
        }
    }
}

// Everything an index holds, in one list of numbers.
std::vector<std::uint64_t> contents_of(const FileIndex& index) {
    std::vector<std::uint64_t> all = {index.size()};
    auto range = [&](ByteRange r) { all.insert(all.end(), {r.begin, r.end}); };
    auto number = [&](DecimalValue v) { all.insert(all.end(), {v.value, v.too_large}); };
    for (std::size_t n = 0; n < kNeedleCount; ++n) {
        const auto& positions = index.positions(static_cast<Needle>(n));
        all.push_back(positions.size());
        all.insert(all.end(), positions.begin(), positions.end());
    }
    for (std::size_t k = 0; k < index.positions(Needle::eof).size(); ++k)
        all.push_back(index.revision_end(k));
    for (const HeaderMatch& m : index.headers()) {
        range(m.obj_digits);
        range(m.gen_digits);
        number(m.obj);
        number(m.gen);
        all.insert(all.end(), {m.keyword, m.after_line_feed});
    }
    for (const auto* names : {&index.types(), &index.subtypes()}) {
        all.push_back(names->size());
        for (const NameMatch& m : *names) {
            all.insert(all.end(), {m.start, m.name_begin, m.name_end});
            // The name's bytes go in one number each.
            all.insert(all.end(), m.name->begin(), m.name->end());
        }
    }
    for (const auto* numbers : {&index.sizes(), &index.prevs()}) {
        all.push_back(numbers->size());
        for (const NumberMatch& m : *numbers) {
            all.insert(all.end(), {m.start, m.digits_begin, m.digits_end});
            number(m.value);
        }
    }
    for (const ReferenceMatch& m : index.roots()) {
        all.insert(all.end(), {m.start, m.end});
        range(m.obj_digits);
        range(m.gen_digits);
        number(m.obj);
        number(m.gen);
    }
    for (const StreamStart& s : index.stream_starts()) all.insert(all.end(), {s.keyword, s.crlf});
    return all;
}

TEST(PatternEquivalence, EveryCandidateSearchGivesTheSameIndex) {
    testing::TempDir dir;
    for (const std::string& text : corpus()) {
        const std::vector<std::uint64_t> expected =
            contents_of(FileIndex::build(text, {}, CandidateSearch::bytewise));
        auto file = open_for_reading(dir.write("text.pdf", text));
        ASSERT_TRUE(file);
        // Every search the machine supports must give the same contents, from memory and from the
        // file.
        for (CandidateSearch search : supported_candidate_searches()) {
            SCOPED_TRACE(static_cast<int>(search));
            EXPECT_EQ(contents_of(FileIndex::build(text, {}, search)), expected);
            // Windows of odd sizes cut matches and pairs at every place.
            for (std::size_t window : {64, 97}) {
                // map_chunk 0 as in kReadThrough64; only the window size changes.
                const IndexReading read{.window = window, .map_chunk = 0};
                auto windowed = FileIndex::build(ByteSource::of_file(*file), {}, read, search);
                ASSERT_TRUE(windowed);
                EXPECT_EQ(contents_of(*windowed), expected);
            }
        }
    }
}

// A file examined in place, a page at a time: each chunk's end cuts the text
// at another place as the padding before it grows.
TEST(PatternEquivalence, MappedChunksGiveTheSameIndex) {
    testing::TempDir dir;
    std::string joined;
    // All corpus texts joined into one file.
    for (const std::string& text : corpus()) joined += text;
    // 48 pad lengths shift every byte of the joined text by 0 to 47.
    for (std::size_t pad = 0; pad < 48; ++pad) {
        SCOPED_TRACE(pad);
        const std::string text = std::string(pad, ' ') + joined;
        auto file = open_for_reading(dir.write("text.pdf", text));
        ASSERT_TRUE(file);
        auto mapped = FileIndex::build(ByteSource::of_file(*file), {}, {.map_chunk = 1});
        ASSERT_TRUE(mapped) << mapped.error().message();
        // The mapped build must equal one built from the same string in memory.
        EXPECT_EQ(contents_of(*mapped), contents_of(FileIndex::build(text)));
    }
}

}  // namespace
}  // namespace ostrel
