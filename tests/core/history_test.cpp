// The structural history over hand-made files: the cross-reference chain
// decides the versions, and hostile bytes give a result or a clear error.
#include "core/history/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/history/history_json.hpp"
#include "core/history/signatures.hpp"
#include "core/rewrite/manifest.hpp"
#include "support/pdf_builder.hpp"

namespace ostrel::testing {
namespace {

using history::Category;
using history::History;
using history::XrefKind;

History history_of(const std::string& bytes) {
    Result<History> result = history::history_of(bytes, "test.pdf");
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
    return result.ok() ? *result : History{};
}

std::string annotated(XrefStyle first, XrefStyle second) {
    return base_document(LineEnd::lf, first)
        .object(5, 0, ink_annotation(3))
        .object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R]"))
        .end_section(second)
        .bytes();
}

TEST(History, VersionsFollowTheChainWhateverTheKindOfSection) {
    struct Case {
        XrefStyle first, second;
        XrefKind kind;
    };
    for (Case c : {Case{XrefStyle::table, XrefStyle::table, XrefKind::table},
                   Case{XrefStyle::stream, XrefStyle::stream, XrefKind::stream},
                   Case{XrefStyle::table, XrefStyle::stream, XrefKind::stream}}) {
        History h = history_of(annotated(c.first, c.second));
        ASSERT_EQ(h.versions.size(), 2u);
        EXPECT_EQ(h.versions[1].xref, c.kind);
        EXPECT_EQ(h.versions[1].changes.front(), Category::annotations);
        EXPECT_TRUE(h.false_boundaries.empty());
    }
}

TEST(History, AnUpdateOutsideTheChainIsAFalseBoundary) {
    // The third section's /Prev skips the second: the second is not a version.
    std::string bytes = annotated(XrefStyle::table, XrefStyle::table);
    const std::size_t first_xref = bytes.find("\nxref") + 1;
    const std::string catalog_object = "6 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string row = std::to_string(bytes.size());
    row = std::string(10 - row.size(), '0') + row + " 00000 n \n";
    bytes += catalog_object;
    const std::size_t xref = bytes.size();
    bytes += "xref\n6 1\n" + row + "trailer\n<< /Size 7 /Root 6 0 R /Prev " +
             std::to_string(first_xref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    History h = history_of(bytes);
    ASSERT_EQ(h.versions.size(), 2u);
    EXPECT_EQ(h.versions[1].revisions, (std::vector<std::uint64_t>{2, 3}));
    ASSERT_EQ(h.false_boundaries.size(), 1u);
    EXPECT_EQ(h.false_boundaries[0].revision, 2u);
    EXPECT_EQ(h.false_boundaries[0].reason, "unreferenced");
}

TEST(History, HostileChainsEndInTheRawRevisionsOrAClearError) {
    const std::string valid = annotated(XrefStyle::table, XrefStyle::table);
    std::string looped = valid;
    // A /Prev that points at its own section.
    std::size_t last_xref = valid.rfind("\nxref") + 1;
    std::size_t prev = looped.rfind("/Prev ");
    std::size_t digits_end = looped.find_first_not_of("0123456789", prev + 6);
    looped.replace(prev + 6, digits_end - prev - 6, std::to_string(last_xref));
    // Trailers that name no catalog: no page tree to list.
    std::string rootless = valid;
    for (std::size_t at = rootless.find("/Root 1 0 R"); at != std::string::npos;
         at = rootless.find("/Root 1 0 R", at))
        rootless.replace(at, 11, "/Root 9 0 R");
    for (const std::string& bytes :
         {looped, rootless, valid.substr(0, valid.size() / 2) + "%%EOF", std::string("%%EOF"),
          std::string("startxref\n0\n%%EOF"),
          std::string("xref\ntrailer << /Prev 0 >>\nstartxref\n0\n%%EOF"),
          valid + std::string(100, '\0') + "%%EOF"}) {
        Result<History> result = history::history_of(bytes, "hostile.pdf");
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_FALSE(result->versions.empty());
        EXPECT_EQ(result->versions.back().end_offset + result->trailing_bytes, bytes.size());
    }
    Result<History> none = history::history_of("not a pdf", "x.pdf");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "No %%EOF markers found. Not a valid PDF.");
}

// A base document and `updates` updates of one object, each with its own table
// chained to the one before.
std::string long_chain(int updates) {
    auto row = [](std::size_t offset) {
        std::string digits = std::to_string(offset);
        return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    };
    std::string bytes = "%PDF-1.4\n";
    const std::size_t catalog = bytes.size();
    bytes += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::size_t pages = bytes.size();
    bytes += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    std::size_t prev = bytes.size();
    bytes += "xref\n0 3\n0000000000 65535 f \n" + row(catalog) + row(pages) +
             "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(prev) + "\n%%EOF\n";
    for (int i = 0; i < updates; ++i) {
        const std::size_t object = bytes.size();
        bytes += "3 0 obj\n(" + std::to_string(i) + ")\nendobj\n";
        const std::size_t xref = bytes.size();
        bytes += "xref\n3 1\n" + row(object) + "trailer\n<< /Size 4 /Root 1 0 R /Prev " +
                 std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        prev = xref;
    }
    return bytes;
}

TEST(History, EachVersionOfALongChainIsFollowedOnce) {
    // Following every version's whole chain again made this quadratic: minutes
    // for a few megabytes.
    History h = history_of(long_chain(20000));
    ASSERT_EQ(h.versions.size(), 20001u);
    EXPECT_TRUE(h.false_boundaries.empty());
    EXPECT_EQ(h.versions.back().revisions, (std::vector<std::uint64_t>{20001}));
    EXPECT_EQ(h.versions.back().xref, XrefKind::table);
}

TEST(History, RebuildingAFileWithoutAChainStaysWithinABound) {
    // Without a chain each version is rebuilt from its bytes, and the library
    // reads a run of '%' lines again from each of them: this run alone would
    // take it many seconds, for each version that holds it.
    std::string bytes = "%PDF-1.4\n" + std::string(20000 * 2, '%');
    for (std::size_t at = 10; at < bytes.size(); at += 2) bytes[at] = '\n';
    bytes += "\n%%EOF\n1 0 obj\n<< >>\nendobj\n%%EOF\n";
    History h = history_of(bytes);
    ASSERT_EQ(h.versions.size(), 2u);
    for (const history::Version& version : h.versions) {
        EXPECT_EQ(version.xref, XrefKind::broken);
        ASSERT_FALSE(version.evidence.empty());
        EXPECT_NE(version.evidence.back().find("would cost too much"), std::string::npos);
    }
    EXPECT_TRUE(h.signatures.empty());
}

// An update that frees object `num`: a table with its free row, chained to the
// file's last section.
std::string with_freed(std::string bytes, int num) {
    std::size_t keyword = bytes.rfind("startxref\n") + 10;
    std::string previous = bytes.substr(keyword, bytes.find('\n', keyword) - keyword);
    const std::size_t xref = bytes.size();
    bytes += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(num) +
             " 1\n0000000000 00001 f \ntrailer\n<< /Size 10 /Root 1 0 R /Prev " + previous +
             " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return bytes;
}

// Reading every version in one pass, with the light reader or the library,
// must tell what opening each version's prefix tells: the same JSON document,
// byte for byte.
TEST(History, OnePassReadsWhatPrefixesRead) {
    const std::string rich =
        with_freed(base_document(LineEnd::lf, XrefStyle::table)
                       .object(5, 0, ink_annotation(3))
                       .object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R]"))
                       .object(6, 0, "[1 2 3 0 R]")
                       .stream(7, 0, "/Type /XObject /Subtype /Form", "q Q", false)
                       .end_section(XrefStyle::stream)
                       .object(6, 0, "[1 2 4 0 R]")
                       .stream(7, 0, "/Type /XObject /Subtype /Form", "q Q", false)
                       .object(5, 0, ink_annotation(3))
                       .object(9, 0, "<< /Title (t) >>")
                       .end_section(XrefStyle::table, 1, "/Info 9 0 R")
                       .bytes(),
                   5);
    // A number far past the rows read so far, and a second generation of a
    // number beside its first: the object table holds them apart from its array.
    const std::string sparse = base_document(LineEnd::lf, XrefStyle::table)
                                   .object(200000, 0, "<< /Far 1 >>")
                                   .object(6, 0, "[1 2]")
                                   .end_section(XrefStyle::table)
                                   .object(6, 1, "[3 4]")
                                   .object(200000, 0, "<< /Far 2 >>")
                                   .end_section(XrefStyle::stream)
                                   .bytes();
    // Annotations whose pages the next version moves (it rewrites the page
    // tree) or first defines (object 7): each version is told by its own
    // objects, though the light reader reads the next one's meanwhile.
    const std::string moved_later =
        base_document(LineEnd::lf, XrefStyle::table)
            .object(5, 0, ink_annotation(3))
            .object(8, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /P 7 0 R >>")
            .end_section(XrefStyle::table)
            .object(2, 0, pages_tree({6, 7, 3}))
            .object(6, 0, page(2))
            .object(7, 0, page(2))
            .end_section(XrefStyle::stream)
            .bytes();
    for (const std::string& bytes :
         {annotated(XrefStyle::table, XrefStyle::table),
          annotated(XrefStyle::stream, XrefStyle::stream),
          annotated(XrefStyle::table, XrefStyle::stream), rich, sparse, moved_later}) {
        Result<History> one = history::history_of(bytes, "t.pdf", {}, history::Reading::one_pass);
        Result<History> light = history::history_of(bytes, "t.pdf", {}, history::Reading::light);
        Result<History> prefixes =
            history::history_of(bytes, "t.pdf", {}, history::Reading::prefix_by_prefix);
        ASSERT_TRUE(one.ok()) << one.error().message();
        ASSERT_TRUE(light.ok()) << light.error().message();
        ASSERT_TRUE(prefixes.ok()) << prefixes.error().message();
        EXPECT_EQ(history::to_json(*one).dump(1), history::to_json(*prefixes).dump(1));
        EXPECT_EQ(history::to_json(*light).dump(1), history::to_json(*one).dump(1));
    }
    // A changed array is redefined, an unchanged stream repeated, a freed
    // annotation said so.
    History h = history_of(rich);
    ASSERT_EQ(h.versions.size(), 4u);
    std::vector<std::pair<int, history::Action>> third;
    for (const history::ObjectChange& change : h.versions[2].objects)
        third.emplace_back(change.obj_num, change.action);
    using history::Action;
    EXPECT_EQ(third, (std::vector<std::pair<int, Action>>{{5, Action::repeated},
                                                          {6, Action::redefined},
                                                          {7, Action::repeated},
                                                          {9, Action::added}}));
    ASSERT_EQ(h.versions[3].objects.size(), 1u);
    EXPECT_EQ(h.versions[3].objects[0].action, Action::freed);
    EXPECT_EQ(h.versions[3].changes, std::vector<Category>{Category::annotations});
}

// An annotation that names no page is found in the page list: the light
// reader lists the pages of a tree the library takes as it is, and leaves a
// tree the library would repair to it (here a page listed twice, and a page
// without a media box anywhere above it). Each reading tells what prefixes tell.
TEST(History, AnAnnotationWithoutItsPageIsFoundInThePageList) {
    auto with_tree = [](const std::string& kids, const std::string& second_page) {
        return base_document()
            .object(2, 0, "<< /Type /Pages /Kids [6 0 R 7 0 R] /Count 3 >>")
            .object(6, 0, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count 2 >>")
            .object(7, 0, second_page)
            .object(3, 0, page(6, "/Contents 4 0 R"))
            .object(8, 0, page(6, "/Annots [5 0 R]"))
            .object(5, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>")
            .end_section()
            .bytes();
    };
    struct Case {
        std::string bytes;
        bool light;
    };
    const std::vector<Case> cases = {
        {with_tree("3 0 R 8 0 R", page(2)), true},
        {with_tree("3 0 R 8 0 R 8 0 R", page(2)), false},
        {with_tree("3 0 R 8 0 R", "<< /Type /Page /Parent 2 0 R >>"), false},
    };
    for (const Case& c : cases) {
        Result<History> light = history::history_of(c.bytes, "t.pdf", {}, history::Reading::light);
        EXPECT_EQ(light.ok(), c.light);
        Result<History> automatic = history::history_of(c.bytes, "t.pdf");
        Result<History> prefixes =
            history::history_of(c.bytes, "t.pdf", {}, history::Reading::prefix_by_prefix);
        ASSERT_TRUE(automatic.ok()) << automatic.error().message();
        ASSERT_TRUE(prefixes.ok()) << prefixes.error().message();
        EXPECT_EQ(history::to_json(*automatic).dump(1), history::to_json(*prefixes).dump(1));
    }
    History h = history_of(cases[0].bytes);
    ASSERT_EQ(h.versions.size(), 2u);
    const std::vector<std::string>& evidence = h.versions[1].evidence;
    EXPECT_NE(std::find(evidence.begin(), evidence.end(), "new Square annotation 5 0 R on page 2"),
              evidence.end());
}

// Thousands of definitions are read on a second thread: half of a large
// first version's, and all of a large later version's while the version
// before it is classified. Either way the reading tells what prefixes tell,
// and a definition the light reader does not take among those the thread
// reads still hands the file to the library.
TEST(History, LargeVersionsReadOnTwoThreadsTellWhatPrefixesTell) {
    auto large = [](bool large_first, bool refused_late) {
        PdfBuilder pdf;
        pdf.object(1, 0, catalog(2))
            .object(2, 0, pages_tree({3}))
            .object(3, 0, page(2, "/Contents 4 0 R"))
            .stream(4, 0, "", page_content_text(), true);
        if (!large_first) pdf.end_section(XrefStyle::stream);
        for (int num = 10; num < 3010; ++num) pdf.object(num, 0, ink_annotation(3));
        pdf.end_section(XrefStyle::stream);
        for (int num = 10; num < 3010; num += 2) {
            const bool refused = refused_late && num == 3000;
            pdf.object(num, 0, refused ? "<< /A 1 2 >>" : "[" + std::to_string(num) + " 3 0 R]");
        }
        pdf.end_section(XrefStyle::table);
        return pdf.bytes();
    };
    for (bool large_first : {false, true}) {
        for (bool refused_late : {false, true}) {
            SCOPED_TRACE(::testing::Message() << large_first << refused_late);
            const std::string bytes = large(large_first, refused_late);
            Result<History> light =
                history::history_of(bytes, "t.pdf", {}, history::Reading::light);
            EXPECT_EQ(light.ok(), !refused_late);
            Result<History> automatic = history::history_of(bytes, "t.pdf");
            Result<History> prefixes =
                history::history_of(bytes, "t.pdf", {}, history::Reading::prefix_by_prefix);
            ASSERT_TRUE(automatic.ok()) << automatic.error().message();
            ASSERT_TRUE(prefixes.ok()) << prefixes.error().message();
            EXPECT_EQ(history::to_json(*automatic).dump(1), history::to_json(*prefixes).dump(1));
            ASSERT_EQ(automatic->versions.size(), large_first ? 2u : 3u);
            EXPECT_EQ(automatic->versions.back().objects.size(), 1500u);
        }
    }
}

// Wherever the light reader takes a file (of the fuzz seeds: tables, streams,
// packed objects, a signature), the library's one-pass reading tells the same.
TEST(History, TheLightReaderTellsWhatTheLibraryTells) {
    int taken = 0;
    for (const auto& entry : std::filesystem::directory_iterator("fuzz/corpus/history")) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        Result<History> light = history::history_of(bytes, "t.pdf", {}, history::Reading::light);
        if (!light.ok()) continue;
        ++taken;
        Result<History> library =
            history::history_of(bytes, "t.pdf", {}, history::Reading::one_pass);
        ASSERT_TRUE(library.ok()) << library.error().message();
        // The trees, not their text: a name may hold bytes that are not UTF-8.
        EXPECT_TRUE(history::to_json(*light) == history::to_json(*library));
    }
    EXPECT_GT(taken, 0);
}

// A null written directly as a form field (where a field must be indirect)
// makes the library warn through its own logger, past the documents'
// suppressed warnings: nothing may reach standard error.
TEST(History, TheLibrarysOwnWarningsStayOffStandardError) {
    const std::string bytes =
        base_document()
            .object(1, 0, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [null] >> >>")
            .end_section()
            .bytes();
    for (history::Reading reading : {history::Reading::automatic, history::Reading::one_pass,
                                     history::Reading::prefix_by_prefix}) {
        ::testing::internal::CaptureStderr();
        Result<History> result = history::history_of(bytes, "t.pdf", {}, reading);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_TRUE(result->signatures.empty());
    }
}

TEST(History, SignedBytesAreCheckedWhereThereIsADigestToCheck) {
    const std::string bytes = "0123456789";
    const std::vector<std::int64_t> ranges = {0, 2, 8, 2};
    struct Case {
        std::optional<std::string> subfilter;
        std::string der;
        std::optional<bool> intact;
    };
    for (const Case& c :
         {Case{"/adbe.x509.rsa_sha1", "anything", std::nullopt},
          Case{"/adbe.pkcs7.detached", "not DER", false}, Case{"/adbe.pkcs7.sha1", "", false},
          Case{"/ETSI.RFC3161", "not DER", false}, Case{std::nullopt, "not DER", false}}) {
        EXPECT_EQ(history::signed_bytes_intact(bytes, ranges, c.der, c.subfilter), c.intact)
            << c.subfilter.value_or("none");
    }
}

// Small files are digested inline, large ones on a second thread: both give
// each version's prefix digest and the whole file's.
TEST(History, DigestsAreOfEachVersionsPrefixAndTheWholeFile) {
    const std::string small = annotated(XrefStyle::table, XrefStyle::stream);
    for (std::size_t padding : {std::size_t{0}, std::size_t{3} << 20}) {
        const std::string bytes = small + std::string(padding, ' ');
        History h = history_of(bytes);
        ASSERT_EQ(h.versions.size(), 2u);
        EXPECT_EQ(h.trailing_bytes, padding);
        EXPECT_EQ(h.sha256, *sha256_hex(bytes)) << padding;
        for (const history::Version& version : h.versions) {
            EXPECT_EQ(version.sha256,
                      *sha256_hex(std::string_view(bytes).substr(0, version.end_offset)))
                << padding;
        }
    }
}

TEST(History, CancellationStopsIt) {
    std::stop_source stop;
    stop.request_stop();
    Result<History> result = history::history_of(annotated(XrefStyle::table, XrefStyle::table),
                                                 "x.pdf", stop.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_cancelled());
}

}  // namespace
}  // namespace ostrel::testing
