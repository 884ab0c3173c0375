/*
 * Tests the sorting of object bodies into a kind and a set of tags, and the stream helpers beneath
 * it. describe runs classify_object twice: once for the fixed tags, and once filling BodyEvidence
 * with the /Type and /Subtype names. It then joins the kind label and all tags into one line per
 * parameterised case. The StreamData tests cover zlib decoding of truncated or corrupt data and
 * the printable-share and operator test of looks_like_content. They also cover the DecodeAllowance
 * that caps and cancels decoding across a scan.
 */
#include "core/scan/classify.hpp"

#include <gtest/gtest.h>

#include "core/scan/stream_data.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

std::string describe(std::string_view body) {
    Classification c = classify_object(body);
    ObjectOccurrence o;
    o.fixed_tags = c.fixed_tags;
    BodyEvidence evidence;
    classify_object(body, &evidence);
    // The names are copied into locals because the occurrence stores only pointers to them. These
    // locals must outlive the tags() loop below.
    const std::string type_name(evidence.type_name.value_or(""));
    const std::string subtype_name(evidence.subtype_name.value_or(""));
    // Pointers are set only when a name was found. A body without /Type therefore gets no type=
    // tag, as empty_body shows with its empty tag list.
    if (evidence.type_name) o.type_name = &type_name;
    if (evidence.subtype_name) o.subtype_name = &subtype_name;
    std::string out = std::string(c.kind_label()) + " [";
    bool first = true;
    // As the cases show, fixed tags come first, then subtype= and type= built from the names
    // above.
    for (const auto& tag : o.tags()) {
        out += (first ? "" : " ") + tag;
        first = false;
    }
    return out + "]";
}

std::string stream_body(std::string_view data, bool compress) {
    // compress decides whether the payload is zlib data, and /Length is the payload's size either
    // way. In the cases below only compressed page text earns content_stream_like.
    std::string payload = compress ? testing::zlib_compress(data) : std::string(data);
    return "\n<< /Length " + std::to_string(payload.size()) + " >>\nstream\n" + payload +
           "\nendstream\n";
}

// Decoded text with `printable` of every 100 bytes printable, holding the
// operators BT, Tf and Tj.
std::string text_with_printable_share(int printable) {
    // The leading space matters: an operator at the very start of the decoded data is missed, as
    // operator_at_data_start_is_missed shows.
    std::string text = " BT  Tf Tj";
    // Whole 100-byte blocks are added until 4096 bytes are reached. Past the short header, exactly
    // `printable` of every 100 bytes are printable; for example, 54 stays below the threshold and
    // 56 meets it.
    while (text.size() < 4096) {
        for (int i = 0; i < 100; ++i) text += i < printable ? 'a' : '\x01';
    }
    return text;
}

struct Case {
    const char* name;
    std::string body;
    std::string expected;
};

class Classify : public ::testing::TestWithParam<Case> {};
TEST_P(Classify, KindAndTags) { EXPECT_EQ(describe(GetParam().body), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, Classify,
    ::testing::Values(
        Case{"ink_annotation", "<< /Type /Annot /Subtype /Ink /InkList [[1 2]] >>",
             "annot [type_annot subtype_ink ink_list subtype=Ink type=Annot]"},
        Case{"annot_without_space_has_no_marker", "<</Type/Annot>>", "annot [type=Annot]"},
        Case{"marker_inside_longer_name", "<< /Type /Annotation >>",
             "annotation [type_annot type=Annotation]"},
        Case{"references", "<< /Type /Page /Annots [5 0 R] /Contents 4 0 R >>",
             "page [annots_ref contents_ref type=Page]"},
        Case{"apple_and_mobile_markers",
             "<< /PPKType (draw) /AAPL:AKExtras /AAPL:AKAnnotationV2 (Mobile User) >>",
             "generic [apple_draw apple_extras apple_v2 mobile_user]"},
        Case{"form_xobject", "<< /Type /XObject /Subtype /Form >>",
             "form_xobject [subtype=Form type=XObject]"},
        Case{"image_xobject", "<< /Subtype /Image /Type /XObject >>",
             "image_xobject [subtype=Image type=XObject]"},
        Case{"other_xobject", "<< /Type /XObject /Subtype /PS >>",
             "xobject [subtype=PS type=XObject]"},
        Case{"bare_xobject", "<< /Type /XObject >>", "xobject [type=XObject]"},
        Case{"unlisted_type_lower_cased", "<< /Type /ObjStm >>", "objstm [type=ObjStm]"},
        Case{"lower_case_page", "<< /Type /page >>", "page [type=page]"},
        Case{"first_type_decides", "<< /A << /Type /Font >> /Type /Page >>", "font [type=Font]"},
        Case{"name_stops_at_other_bytes", "<< /Type /XRef#20 >>", "xref_stream [type=XRef]"},
        Case{"linearized_beats_stream", "<< /Linearized 1 >>\nstream\nx\nendstream",
             "linearization [stream]"},
        Case{"uncompressed_content", stream_body(testing::page_content_text(), false),
             "stream_object [stream]"},
        Case{"compressed_content", stream_body(testing::page_content_text(), true),
             "stream_object [stream content_stream_like]"},
        Case{"printable_share_below_55_percent", stream_body(text_with_printable_share(54), true),
             "stream_object [stream]"},
        Case{"printable_share_of_55_percent", stream_body(text_with_printable_share(56), true),
             "stream_object [stream content_stream_like]"},
        Case{"two_distinct_operators", stream_body(" BT  BT  Tf Tf Tf", true),
             "stream_object [stream]"},
        Case{"operator_at_data_start_is_missed", stream_body("BT  Tf Tj", true),
             "stream_object [stream]"},
        Case{"corrupt_tail_withholds_content_tag",
             "\n<< >>\nstream\n" +
                 testing::zlib_compress(testing::page_content_text()).substr(0, 20) +
                 std::string(40, '\xFF') + "\nendstream\n",
             "stream_object [stream]"},
        Case{"two_streams_first_decides",
             "\nstream\n" + testing::zlib_compress(testing::page_content_text()) +
                 "\nendstream\nstream\nxyz\nendstream\n",
             "stream_object [stream content_stream_like]"},
        Case{"endstream_without_stream_keyword", "<< >>\nendstream\n", "stream_object [stream]"},
        Case{"empty_body", "", "generic []"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropping the last four bytes cuts off the zlib checksum. The first 100 decoded bytes are still
// returned, while input that is not zlib at all is an error.
TEST(StreamData, TruncatedZlibCountsWhatWasDecoded) {
    std::string packed = testing::zlib_compress(std::string(5000, 'a'));
    auto head = extract_stream_data(packed.substr(0, packed.size() - 4), 100, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, std::string(100, 'a'));
    auto garbage = extract_stream_data("not zlib at all", 100, true);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "corrupt deflate stream");
}

TEST(StreamData, ContentNeedsPrintableTextAndThreeOperators) {
    EXPECT_FALSE(looks_like_content(""));
    EXPECT_TRUE(looks_like_content(" q  Q  cm"));
    EXPECT_FALSE(
        looks_like_content(" q  Q  cm" + std::string(20, '\v')));  // vertical tab is not printable
    // Operators beyond the first 8192 bytes are not seen.
    EXPECT_FALSE(looks_like_content(std::string(8192, 'x') + " q  Q  cm"));
}

}  // namespace
// About 1 MiB of page text with its last byte flipped. Decoding to the end finds the bad checksum,
// but a small allowance stops earlier and judges only the decoded head, which reads as content.
TEST(StreamData, PastTheAllowanceAStreamIsJudgedFromWhatWasDecoded) {
    std::string text;
    while (text.size() < (std::size_t{1} << 20)) text += testing::page_content_text();
    std::string packed = testing::zlib_compress(text);
    packed.back() = static_cast<char>(packed.back() ^ 1);  // a wrong checksum at the very end
    ZlibDecoder decoder;
    EXPECT_FALSE(decoder.decodes_to_content(packed));  // decoded to the end: corrupt
    // 64 << 10 is 65536 decoded bytes, far short of the 1 MiB needed to reach the checksum.
    DecodeAllowance small(64 << 10);
    EXPECT_TRUE(decoder.decodes_to_content(packed, &small));  // the end is never reached
    EXPECT_TRUE(small.spent());
    // A zero allowance decodes nothing. It is already spent, so even an intact stream charged to
    // it is not judged as content.
    DecodeAllowance none(0);
    EXPECT_FALSE(decoder.decodes_to_content(packed, &none));  // nothing decoded, nothing to judge
    // Every later stream of the scan shares the spent allowance.
    EXPECT_FALSE(decoder.decodes_to_content(testing::zlib_compress(text), &none));
}

// For a 1000-byte input, 64 × 1000 is below 64 MiB, so the 64 MiB floor applies and spent() turns
// true only on its last byte. For a 10 MiB input, 64 × 10 MiB = 640 MiB, so one byte short of that
// is still unspent.
TEST(StreamData, AScanIsAllowedSixtyFourTimesItsInputAndAtLeast64MiB) {
    DecodeAllowance small_file = DecodeAllowance::for_input(1000);
    small_file.charge((std::uint64_t{64} << 20) - 1);
    EXPECT_FALSE(small_file.spent());
    small_file.charge(1);
    EXPECT_TRUE(small_file.spent());
    DecodeAllowance large_file = DecodeAllowance::for_input(std::uint64_t{10} << 20);
    large_file.charge((std::uint64_t{640} << 20) - 1);
    EXPECT_FALSE(large_file.spent());
}

TEST(StreamData, DecodingStopsWhenAsked) {
    std::stop_source stop;
    stop.request_stop();
    // The limit is UINT64_MAX, so only the stop request can end decoding.
    DecodeAllowance allowance(UINT64_MAX, stop.get_token());
    ZlibDecoder decoder;
    std::size_t decoded = 0;
    Status status = decoder.decode(
        testing::zlib_compress(std::string(1 << 20, 'a')),
        [&](std::string_view piece) {
            decoded += piece.size();
            return true;
        },
        &allowance);
    // Stop was requested before decode began, so it reports cancellation and the callback never
    // receives a byte.
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is_cancelled());
    EXPECT_EQ(decoded, 0u);
}

}  // namespace ostrel
