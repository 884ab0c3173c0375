#include "core/platform/prefault_ahead.hpp"

#include <atomic>
#include <system_error>

#include "core/platform/runtime.hpp"

namespace ostrel {

struct PrefaultAhead::Job {
    explicit Job(const MappedRegion& region) : region(region) {}
    const MappedRegion& region;
    // Whoever claims the job decides: a worker prefaults, wait() drops it.
    std::atomic<bool> claimed = false;
    std::atomic<bool> finished = false;

    bool claim() { return !claimed.exchange(true); }
    void run() {
        region.prefault();
        finished.store(true);
        finished.notify_all();
    }
};

void PrefaultAhead::start(const MappedRegion& region) {
    wait();
    job_ = std::make_shared<Job>(region);
    try {
        background_runtime().spawn([job = job_](std::stop_token) {
            if (job->claim()) job->run();
        });
    } catch (const std::system_error&) {
        // No thread could be started: the reads map the pages.
    }
}

void PrefaultAhead::wait() {
    std::shared_ptr<Job> job = std::move(job_);
    if (!job || job->claim()) return;
    job->finished.wait(false);
}

}  // namespace ostrel
