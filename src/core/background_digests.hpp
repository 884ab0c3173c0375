// Digesting definitions into a manifest on a second thread while the caller
// reads and writes.
//
// A surgical save spends about as long hashing what it copies as reading and
// writing it; with the digests of one batch made beside the writing of that
// batch and the reading of the next, the two overlap.
#pragma once

#include <cstdint>
#include <future>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/manifest.hpp"

namespace ostrel {

class BackgroundDigests {
  public:
    // Adds to `manifest`, which the caller leaves alone from start() to wait().
    explicit BackgroundDigests(ManifestBuilder& manifest) : manifest_(manifest) {}
    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;
    // Waits for a batch still in progress: its views must stay valid until then.
    ~BackgroundDigests() = default;

    // Starts digesting `definitions`, whose bytes must stay valid and unchanged
    // until wait() returns, each into the manifest under the row at the same
    // place in `rows`. At most one batch is in progress: wait for the one
    // before first. When no thread can be started, the work is done in wait().
    void start(std::vector<std::string_view> definitions, std::vector<std::uint64_t> rows);

    // Waits for the started batch, if any: its entries are then in the manifest.
    Status wait();

  private:
    ManifestBuilder& manifest_;
    std::vector<std::string_view> definitions_;
    std::vector<std::uint64_t> rows_;
    // Declared last: the future of std::async waits for its thread when destroyed.
    std::future<Status> done_;
};

}  // namespace ostrel
