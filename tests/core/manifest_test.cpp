/*
 * Checks how the rewrite manifest is made. sha256_hex gives lowercase hex. object_digest hashes a
 * whole definition only when the text "stream" appears anywhere in it, and otherwise records
 * "skipped". StreamKeywordScan makes one search over a batch laid out as it is written, and that
 * search must answer each definition's range as a separate search would. ManifestBuilder keeps one
 * row per added object, and its global signature hashes the concatenated hex digests of the hashed
 * rows in the order they were added.
 */
#include "core/rewrite/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rewrite_test_support.hpp"

namespace ostrel {
namespace {

using testing::as_map;
using testing::one_shot_sha256;

// The digest of empty input, as the first test checks; it is also the signature of a manifest in
// which nothing was hashed.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(*sha256_hex(""), kEmptyDigest);
    EXPECT_EQ(*sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One definition and whether "stream" occurs in it, which decides between a real hash and the
// literal "skipped".
struct DigestCase {
    const char* name;
    std::string definition;
    bool has_stream;
};

TEST(ObjectDigest, DigestsDefinitionsThatMentionStream) {
    // The match is a plain substring search. "mainstream" and "endstream" count even though
    // neither is the keyword on its own, while "strea" falls one byte short.
    const DigestCase cases[] = {
        {"page_dictionary", "3 0 obj\n<< /Type /Page >>\nendobj", false},
        {"stream_object", "4 0 obj\n<< /Length 2 >>\nstream\nab\nendstream\nendobj", true},
        {"only_endstream", "5 0 obj\nendstream endobj", true},
        {"word_in_a_string", "6 0 obj\n(mainstream)\nendobj", true},
        {"shorter_than_the_keyword", "strea", false},
        {"empty", "", false},
        {"keyword_exactly", "stream", true},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ObjectDigest> digest = object_digest(c.definition);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->has_stream, c.has_stream);
        // A hashed digest covers the definition's full text, header and "endobj" included.
        EXPECT_EQ(digest->text, c.has_stream ? one_shot_sha256(c.definition) : "skipped");
    }
}

// Laid out one after another, as a batch is written, the definitions get the
// same answers from the single search as each from a search of its own.
TEST(StreamKeywordScan, AgreesWithEachDefinitionSearchedAlone) {
    const std::vector<std::string> definitions = {
        "1 0 obj\n<< >>\nendobj",
        "strea",
        "m",
        "2 0 obj\n(mainstream)\nendobj",
        "",
        "stream",
        "x",
        "3 0 obj\nstream\nendstream\nendobj",
        "4 0 obj\n[]\nendobj",
        "5 0 obj\nendstream",
    };
    // Each definition is followed by "\n", so the two orders give every definition different
    // neighbours. contains must count only an occurrence lying wholly inside the queried range.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        std::vector<std::string> order = definitions;
        if (reversed) std::reverse(order.begin(), order.end());
        std::string laid_out;
        for (const std::string& definition : order) laid_out += definition + "\n";
        // A single search over the whole batch answers every range query below.
        StreamKeywordScan scan(laid_out);
        std::size_t position = 0;
        for (const std::string& definition : order) {
            SCOPED_TRACE(definition);
            EXPECT_EQ(scan.contains(position, definition.size()),
                      object_digest(definition)->has_stream);
            // The +1 steps over the separator. The first definition, "1 0 obj\n<< >>\nendobj", is
            // 20 bytes, so the second starts at 21.
            position += definition.size() + 1;
        }
    }
}

TEST(ObjectDigest, CoversHeaderAndEndKeyword) {
    const std::string body = "<< /Length 0 >>\nstream\n\nendstream\n";
    // Changing only the object number in the header, or only the last letter of the end keyword,
    // must change the digest.
    const DigestText digest = object_digest("7 0 obj\n" + body + "endobj")->text;
    EXPECT_NE(object_digest("8 0 obj\n" + body + "endobj")->text, digest);
    EXPECT_NE(object_digest("7 0 obj\n" + body + "endobx")->text, digest);
}

TEST(ManifestBuilder, SignsTheRealDigestsInWriteOrder) {
    const std::string a = "1 0 obj\nstream A\nendobj";
    const std::string b = "2 0 obj\n<< >>\nendobj";
    const std::string c = "5 0 obj\nstream C\nendobj";
    ManifestBuilder builder;
    // Rows need not come in ascending order; the signature follows the writes.
    builder.add(5, *object_digest(c));
    builder.add(1, *object_digest(a));
    builder.add(2, *object_digest(b));
    // finish takes the builder as an rvalue, so it is moved from and not used again.
    Result<IntegrityManifest> manifest = std::move(builder).finish();
    ASSERT_TRUE(manifest);

    // c is hashed before a because it was added first. b has no "stream", so it is skipped and
    // adds nothing to the concatenation.
    EXPECT_EQ(manifest->global_signature, one_shot_sha256(one_shot_sha256(c) + one_shot_sha256(a)));
    const std::unordered_map<std::uint64_t, std::string> expected = {
        {1, one_shot_sha256(a)}, {2, "skipped"}, {5, one_shot_sha256(c)}};
    // Every added number has a row, and skipped ones hold the text "skipped".
    EXPECT_EQ(as_map(manifest->object_hashes), expected);
    ASSERT_TRUE(manifest->object_hashes.contains(5));
    EXPECT_EQ(*manifest->object_hashes.find(5), one_shot_sha256(c));
    // An object number that was never added has no row.
    EXPECT_FALSE(manifest->object_hashes.contains(3));
}

TEST(ManifestBuilder, NothingDigestedSignsEmptyInput) {
    ManifestBuilder builder;
    // This definition has no "stream", so no row is hashed and the signature is the hash of empty
    // input. A builder with no rows at all, below, gives the same signature.
    builder.add(1, *object_digest("1 0 obj\n<< >>\nendobj"));
    Result<IntegrityManifest> manifest = std::move(builder).finish();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->global_signature, kEmptyDigest);
    ASSERT_TRUE(manifest->object_hashes.contains(1));
    EXPECT_EQ(*manifest->object_hashes.find(1), "skipped");

    Result<IntegrityManifest> empty = ManifestBuilder().finish();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->global_signature, kEmptyDigest);
    EXPECT_TRUE(empty->object_hashes.empty());
}

TEST(TruncationManifest, SaysNoAuditWasMade) {
    const IntegrityManifest manifest = truncation_manifest();
    // A truncation manifest has a fixed marker in place of a signature and no rows.
    EXPECT_EQ(manifest.global_signature, "truncation-only-no-audit");
    EXPECT_TRUE(manifest.object_hashes.empty());
}

}  // namespace
}  // namespace ostrel
