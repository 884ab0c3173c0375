/*
 * Reads a byte range of a ByteSource into a caller's buffer on a background worker while the
 * caller goes on, then hands back the result. The job is shared by the owner and the worker; its
 * claim flag makes sure exactly one of them reads, and the mutex and condition variable publish
 * the result. wait() is only called after start(), since it uses the job without checking.
 */
#include "core/platform/read_ahead.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/platform/runtime.hpp"

namespace ostrel {

struct ReadAhead::Job {
    ByteSource source;
    std::uint64_t offset;
    std::size_t size;
    char* into;
    // Whoever claims the job reads: a worker, or wait() when no worker got to it yet.
    std::atomic<bool> claimed = false;
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result<std::string_view>> result;

    // exchange returns the old value, so only the first caller gets true.
    bool claim() { return !claimed.exchange(true); }
    void read() {
        Result<std::string_view> got = source.view(offset, size, into);
        std::lock_guard lock(mutex);
        result.emplace(std::move(got));
        finished.notify_all();
    }
    Result<std::string_view> take() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return result.has_value(); });
        return std::move(*result);
    }
};

ReadAhead::~ReadAhead() {
    // A worker that has claimed the job may still be writing into the buffer, so the destructor
    // waits for its result. An unclaimed job is claimed here, so a worker that starts later does
    // nothing.
    if (job_ && !job_->claim()) (void)job_->take();
}

void ReadAhead::start(const ByteSource& source, std::uint64_t offset, std::size_t size,
                      char* into) {
    job_ = std::make_shared<Job>(source, offset, size, into);
    try {
        background_runtime().spawn([job = job_](std::stop_token) {
            if (job->claim()) job->read();
        });
    } catch (const std::system_error&) {
        // No thread could be started: wait() reads.
    }
}

Result<std::string_view> ReadAhead::wait() {
    std::shared_ptr<Job> job = std::move(job_);
    // If no worker has claimed the job yet, it is read here on the calling thread, and take() then
    // returns at once.
    if (job->claim()) job->read();
    return job->take();
}

}  // namespace ostrel
