// Digests of prefixes hashed in one pass begun before their ends are known:
// inline for small bytes, else from the states a thread saved on its way.
#include "core/history/prefix_hashes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rewrite/manifest.hpp"

namespace ostrel::history {
namespace {

// No two nearby bytes alike, so that a digest started or stopped a byte off differs.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

TEST(PrefixHashes, GivesEachPrefixAndTheWhole) {
    const std::size_t large = 3 * kThreadedHashLimit + 77;
    const std::size_t step = PrefixHashes::step_for(large);
    ASSERT_EQ(PrefixHashes::step_for(4 * step), step);
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::uint64_t> ends;
    };
    const Case cases[] = {
        {"small, hashed inline", 1000, {1, 500, 999, 1000}},
        {"no ends", large, {}},
        {"at and around saved states", large, {1, step - 1, step, step + 1, 2 * step, large}},
        {"several within one step", large, {step + 10, step + 20, 2 * step - 1}},
        {"steps apart", large, {5, 3 * step + 5, large - 1}},
        {"a whole number of steps", 4 * step, {3 * step, 4 * step}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = patterned(c.size);
        PrefixHashes hashes(bytes, {});
        Result<PrefixDigests> digests = hashes.digests(c.ends);
        ASSERT_TRUE(digests) << digests.error().message();
        EXPECT_EQ(digests->whole, *sha256_hex(bytes));
        ASSERT_EQ(digests->prefixes.size(), c.ends.size());
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            EXPECT_EQ(digests->prefixes[i],
                      *sha256_hex(std::string_view(bytes).substr(0, c.ends[i])))
                << c.ends[i];
        }
    }
}

TEST(PrefixHashes, AnEndPastTheBytesIsAnError) {
    for (std::size_t size : {std::size_t{100}, kThreadedHashLimit}) {
        const std::string bytes = patterned(size);
        PrefixHashes hashes(bytes, {});
        EXPECT_FALSE(hashes.digests({size + 1})) << size;
    }
}

TEST(PrefixHashes, StopsOnceAsked) {
    const std::string bytes = patterned(8 * kThreadedHashLimit);
    for (std::size_t size : {std::size_t{1000}, bytes.size()}) {
        std::stop_source stop;
        PrefixHashes hashes(std::string_view(bytes).substr(0, size), stop.get_token());
        stop.request_stop();
        Result<PrefixDigests> digests = hashes.digests({size / 2});
        ASSERT_FALSE(digests) << size;
        EXPECT_TRUE(digests.error().is_cancelled()) << size;
    }
    // Never asked: going away stops the thread.
    { PrefixHashes unasked(bytes, {}); }
}

}  // namespace
}  // namespace ostrel::history
