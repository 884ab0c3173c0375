// The pages of a mapped region mapped on another thread while the caller reads on.
#pragma once

#include <memory>

#include "core/platform/mapped_region.hpp"

namespace ostrel {

// MappedRegion::prefault() handed to the background runtime. Nothing waits on a
// worker that has not begun it: then wait() drops it, and the reads map the
// pages as they come. The region must outlive the prefault: the destructor
// waits for one a worker has begun.
class PrefaultAhead {
  public:
    PrefaultAhead() = default;
    ~PrefaultAhead() { wait(); }
    PrefaultAhead(const PrefaultAhead&) = delete;
    PrefaultAhead& operator=(const PrefaultAhead&) = delete;

    // One region at a time: waits for the last one first.
    void start(const MappedRegion& region);
    // Returns once no worker touches the region any more.
    void wait();

  private:
    struct Job;
    std::shared_ptr<Job> job_;
};

}  // namespace ostrel
