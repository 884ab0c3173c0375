/*
 * Tests WholeInflater::inflate, which inflates a zlib stream into `out`. It reports done when the
 * stream ends with a valid checksum, too_large when it yields more than `most` bytes, and
 * not_whole otherwise. ShapesOfData covers chosen shapes. AgreesWithZlib compares inflate against
 * zlib's uncompress2 on random data that is cut, damaged or followed by extra bytes. One inflater
 * object serves every case within each test.
 */
#include "core/rewrite/whole_inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/pdf_builder.hpp"

namespace ostrel {
namespace {

using Outcome = WholeInflater::Outcome;

// zlib's reading of one whole stream: its data when it ends with a valid
// checksum, whatever bytes follow; none otherwise.
std::optional<std::string> zlib_whole(const std::string& data) {
    // The 1 MiB output buffer matches the bound inflate is given below. uncompress2 writes the
    // number of bytes it consumed back into `read`, which is why trailing bytes do not make it
    // fail.
    std::string out(std::size_t{1} << 20, '\0');
    uLongf written = out.size();
    uLong read = data.size();
    const int status = uncompress2(reinterpret_cast<Bytef*>(out.data()), &written,
                                   reinterpret_cast<const Bytef*>(data.data()), &read);
    // Any other status, including a stream that ends early, is read as no whole stream.
    if (status != Z_OK) return std::nullopt;
    out.resize(written);
    return out;
}

std::string compressed(const std::string& data, int level) {
    // compressBound gives the largest size compress2 can need, and `size` is then cut to what it
    // wrote; level 0 produces stored blocks.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
    out.resize(size);
    return out;
}

TEST(WholeInflate, ShapesOfData) {
    const std::string text = "1 0 2 12 << /Type /Page >> [1 2 3] (a string) ";
    const std::string zipped = testing::zlib_compress(text);
    std::string bad_checksum = zipped;
    // Flipping the low bit of the last byte damages the stream's trailing checksum without
    // shortening it.
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
    struct Case {
        const char* name;
        std::string data;
        std::uint64_t most;
        Outcome outcome;
    };
    // exactly_the_most passes because text.size() output bytes is allowed; with one fewer allowed,
    // the same data is too_large.
    const std::vector<Case> cases = {
        {"whole", zipped, 1000, Outcome::done},
        {"bytes_after_its_end", zipped + "endstream", 1000, Outcome::done},
        {"stored_blocks", compressed(text, 0), 1000, Outcome::done},
        {"exactly_the_most", zipped, text.size(), Outcome::done},
        {"one_byte_past_the_most", zipped, text.size() - 1, Outcome::too_large},
        {"empty_data", "", 1000, Outcome::not_whole},
        {"cut_short", zipped.substr(0, zipped.size() - 5), 1000, Outcome::not_whole},
        {"checksum_wrong", bad_checksum, 1000, Outcome::not_whole},
        {"not_zlib", "not deflate data at all", 1000, Outcome::not_whole},
    };
    WholeInflater inflater;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(inflater.inflate(c.data, c.most, out), c.outcome);
        if (c.outcome == Outcome::done) {
            EXPECT_EQ(out, text);
        }
    }
}

// Against zlib on data of every compressibility, whole, cut and damaged:
// where either reads a whole stream, both read the same bytes.
TEST(WholeInflate, AgreesWithZlib) {
    // A fixed seed makes the 400 rounds the same on every run.
    std::mt19937_64 random(11);
    WholeInflater inflater;
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 100'000, '\0');
        // An alphabet of 1 to 255 symbols spans text from highly compressible to near random, and
        // levels 0 to 9 vary the block types.
        const unsigned alphabet = 1 + random() % 255;
        for (char& c : text) c = static_cast<char>(random() % alphabet);
        std::string data = compressed(text, static_cast<int>(random() % 10));
        // Cases 0 to 2 cut the data to a random length (possibly empty), flip one bit, or append
        // bytes; the rest leave it intact.
        switch (random() % 4) {
            case 0:
                data.resize(random() % (data.size() + 1));
                break;
            case 1:
                if (!data.empty()) data[random() % data.size()] ^= 1 << (random() % 8);
                break;
            case 2:
                data += "trailing";
                break;
            default:
                break;
        }
        SCOPED_TRACE(round);
        const std::optional<std::string> expected = zlib_whole(data);
        std::string out;
        const Outcome outcome = inflater.inflate(data, 1 << 20, out);
        ASSERT_EQ(outcome == Outcome::done, expected.has_value());
        if (expected) {
            EXPECT_EQ(out, *expected);
        }
    }
}

}  // namespace
}  // namespace ostrel
