// Digesting definitions into a manifest on another thread while the caller
// reads and writes.
//
// A surgical save spends about as long hashing what it copies as reading and
// writing it; with the digests of one batch made beside the writing of that
// batch and the reading of the next, the two overlap. The work goes to the
// process's background pool (runtime.hpp); whichever comes first, a worker or
// the caller's wait, does it, so a busy or missing pool only costs the overlap.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/rewrite/ahead_digests.hpp"
#include "core/rewrite/manifest.hpp"
#include "core/rewrite/surgical_plan.hpp"

namespace ostrel {

class BackgroundDigests {
  public:
    // Adds to `manifest`, which the caller leaves alone from start() to wait().
    // A definition from the file whose digest `ahead` (if given) has made is
    // not digested again.
    explicit BackgroundDigests(ManifestBuilder& manifest, const AheadDigests* ahead = nullptr)
        : manifest_(manifest), ahead_(ahead) {}
    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;
    // Drops a batch not yet begun and waits for one in progress: its views
    // must stay valid until then.
    ~BackgroundDigests();

    // Starts digesting the definitions of `objects`, laid out in `bytes` one
    // after another, each followed by a line feed; each goes into the manifest
    // under its number. Both must stay valid and unchanged until wait()
    // returns. At most one batch is in progress: wait for the one before first.
    void start(std::string_view bytes, std::span<const PlannedObject> objects);

    // Waits for the started batch, if any, doing it here if no worker has
    // begun it: its entries are then in the manifest.
    Status wait();

  private:
    class Batch;
    ManifestBuilder& manifest_;
    const AheadDigests* ahead_;
    std::shared_ptr<Batch> batch_;
};

}  // namespace ostrel
