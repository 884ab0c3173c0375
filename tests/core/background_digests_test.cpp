#include "core/rewrite/background_digests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/platform/runtime.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kStream = "1 0 obj\n<< /Length 1 >>\nstream\nx\nendstream\nendobj";
constexpr std::string_view kPlain = "2 0 obj\n(a)\nendobj";

// The stream definition is digested, the plain one skipped, each under its number.
void expect_both_digested(ManifestBuilder manifest) {
    Result<IntegrityManifest> finished = std::move(manifest).finish();
    ASSERT_TRUE(finished);
    ASSERT_EQ(finished->object_hashes.size(), 2u);
    EXPECT_EQ(finished->object_hashes.find(1)->text(), *sha256_hex(kStream));
    EXPECT_EQ(finished->object_hashes.find(2)->text(), kSkippedDigest);
}

std::string laid_out() { return std::string(kStream) + "\n" + std::string(kPlain) + "\n"; }

const PlannedObject kObjects[] = {{1, 0, 0, kStream.size()}, {2, 0, 0, kPlain.size()}};

// Digests the two laid-out definitions in the background and checks the manifest.
void digest_both_and_check() {
    const std::string bytes = laid_out();
    ManifestBuilder manifest;
    manifest.reserve(2);
    {
        BackgroundDigests digests(manifest);
        digests.start(bytes, kObjects);
        ASSERT_TRUE(digests.wait());
        EXPECT_TRUE(digests.wait());  // nothing in progress any more
    }
    expect_both_digested(std::move(manifest));
}

TEST(BackgroundDigests, DigestsEachDefinitionUnderItsNumber) { digest_both_and_check(); }

// A save that waits on a pool whose workers are all busy (other saves, say)
// must not wait for a worker: it digests the batch itself.
TEST(BackgroundDigests, WaitDoesABatchNoWorkerHasBegun) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<unsigned> busy = 0;
    const unsigned workers = std::max(2U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
        background_runtime().spawn([&busy, released](std::stop_token) {
            ++busy;
            released.wait();
        });
    }
    while (busy < workers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    digest_both_and_check();
    release.set_value();
}

}  // namespace
}  // namespace ostrel
