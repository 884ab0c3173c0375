// Digesting definitions into a manifest on a second thread while the caller
// reads and writes.
//
// A surgical save spends about as long hashing what it copies as reading and
// writing it; with the digests of one batch made beside the writing of that
// batch and the reading of the next, the two overlap.
#pragma once

#include <future>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/rewrite/manifest.hpp"
#include "core/rewrite/surgical_plan.hpp"

namespace ostrel {

class BackgroundDigests {
  public:
    // Adds to `manifest`, which the caller leaves alone from start() to wait().
    explicit BackgroundDigests(ManifestBuilder& manifest) : manifest_(manifest) {}
    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;
    // Waits for a batch still in progress: its views must stay valid until then.
    ~BackgroundDigests() = default;

    // Starts digesting the definitions of `objects`, laid out in `bytes` one
    // after another, each followed by a line feed; each goes into the manifest
    // under its number. Both must stay valid and unchanged until wait()
    // returns. At most one batch is in progress: wait for the one before
    // first. When no thread can be started, the work is done in wait().
    void start(std::string_view bytes, std::span<const PlannedObject> objects);

    // Waits for the started batch, if any: its entries are then in the manifest.
    Status wait();

  private:
    ManifestBuilder& manifest_;
    // Declared last: the future of std::async waits for its thread when destroyed.
    std::future<Status> done_;
};

}  // namespace ostrel
