// Digesting definitions on a second thread while the caller reads and writes.
//
// A surgical save spends about as long hashing what it copies as reading and
// writing it; with the digests of one batch made beside the writing of that
// batch and the reading of the next, the two overlap.
#pragma once

#include <future>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/manifest.hpp"

namespace ostrel {

class BackgroundDigests {
  public:
    BackgroundDigests() = default;
    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;
    // Waits for a batch still in progress: its views must stay valid until then.
    ~BackgroundDigests() = default;

    // Starts digesting `definitions`, whose bytes must stay valid and unchanged
    // until collect() returns. At most one batch is in progress: collect the
    // one before first. When no thread can be started, the work is done in
    // collect() instead.
    void start(std::vector<std::string_view> definitions);

    // Waits for the started batch; its digests in the order given (none when
    // no batch was started), valid until the next start().
    Result<std::span<const ObjectDigest>> collect();

  private:
    std::vector<std::string_view> definitions_;
    std::vector<ObjectDigest> digests_;  // reused from batch to batch
    // Declared last: the future of std::async waits for its thread when destroyed.
    std::future<Status> done_;
};

}  // namespace ostrel
