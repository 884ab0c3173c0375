/*
 * Runs a triage on a coordinator thread started by the constructor: the thread walks the paths,
 * records the totals, then starts up to `jobs` workers that claim entries by an atomic index and
 * pass each record to the sink. Stops and failures share one stop_source, and only the first
 * failure is kept, under the mutex. finished_ is set under the same mutex after every worker has
 * joined, which is what wait and wait_for watch for.
 */
#include "core/triage/run.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace ostrel::triage {

// hardware_concurrency can return 0 when the count is unknown; the max keeps at least one worker.
unsigned Run::default_jobs() { return std::max(1U, std::thread::hardware_concurrency()); }

Run::Run(std::vector<std::string> paths, unsigned jobs, Sink sink, TriageOptions options)
    : sink_(std::move(sink)), options_(options), paths_(std::move(paths)) {
    if (jobs == 0) jobs = default_jobs();
    // Started in the constructor's body, after every member is built, since the thread uses them
    // through `this`.
    coordinator_ = std::thread([this, jobs] { coordinate(jobs); });
}

Run::~Run() {
    // Stopping before the join makes the workers give up their current file instead of finishing
    // the whole list.
    request_stop();
    if (coordinator_.joinable()) coordinator_.join();
}

bool Run::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finished_signal_.wait_for(lock, timeout, [this] { return finished_; });
}

void Run::wait() {
    std::unique_lock lock(mutex_);
    finished_signal_.wait(lock, [this] { return finished_; });
}

Progress Run::progress() const {
    Progress p;
    p.walked = walked_.load();
    p.files = files_.load();
    p.bytes = bytes_.load();
    p.done = done_.load();
    p.done_bytes = done_bytes_.load();
    p.triaged = triaged_.load();
    p.failed = failed_.load();
    p.skipped = skipped_.load();
    return p;
}

Status Run::result() const {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    // A stop that leaves entries not yet looked at counts as cancelled; a stop after the last
    // entry was done still reports success.
    if (stop_.stop_requested() && done_.load() < files_.load()) return Error::cancelled();
    // When the walk never completed, the run reports cancelled.
    if (!walked_.load()) return Error::cancelled();
    return {};
}

void Run::fail(Error error) {
    {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(error);
    }
    // The stop is requested after the lock is released.
    request_stop();
}

// Whatever escapes a step (only running out of memory, in practice) ends the
// run with a failure instead of ending the process.
template <class Step>
void Run::guarded(Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        fail(Error("out of memory"));
    } catch (const std::exception& error) {
        fail(Error(error.what()));
    } catch (...) {
        fail(Error("internal error"));
    }
}

void Run::coordinate(unsigned jobs) {
    // finished_ is set even when the step throws, since guarded catches whatever escapes it.
    guarded([&] { walk_and_triage(jobs); });
    std::lock_guard lock(mutex_);
    finished_ = true;
    finished_signal_.notify_all();
}

void Run::walk_and_triage(unsigned jobs) {
    Result<std::vector<WalkEntry>> entries = walk_paths(paths_, stop_.get_token());
    if (entries) {
        entries_ = std::move(*entries);
        std::uint64_t bytes = 0;
        for (const WalkEntry& entry : entries_) bytes += entry.size;
        files_ = entries_.size();
        bytes_ = bytes;
        walked_ = true;
        const auto workers = static_cast<unsigned>(
            std::min<std::size_t>(jobs, std::max<std::size_t>(entries_.size(), 1)));
        std::vector<std::thread> threads;
        threads.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i) {
                threads.emplace_back([this] { guarded([this] { work(); }); });
            }
        } catch (const std::system_error& error) {  // no thread to be had: stop the others
            fail(Error(std::string("Failed to start a worker: ") + error.what()));
        }
        for (std::thread& thread : threads) thread.join();
    }
}

void Run::work() {
    const std::stop_token stop = stop_.get_token();
    while (!stop.stop_requested()) {
        // fetch_add hands each index to exactly one worker; an index past the end means the list
        // is used up.
        const std::size_t index = next_.fetch_add(1);
        if (index >= entries_.size()) return;
        const WalkEntry& entry = entries_[index];
        TriageRecord record = triage_entry(entry, stop, options_);
        // A cancelled record is neither counted nor delivered, so done_ stays below files_ and
        // result reports cancelled.
        if (record.outcome == Outcome::cancelled) return;
        switch (record.outcome) {
            case Outcome::triaged:
                ++triaged_;
                break;
            case Outcome::failed:
                ++failed_;
                break;
            default:
                ++skipped_;
                break;
        }
        Status delivered = sink_(std::move(record));
        if (!delivered) {
            fail(std::move(delivered).error());
            return;
        }
        // The done counters move only after the sink accepts the record, so an entry whose
        // delivery failed is not counted as done.
        done_bytes_ += entry.size;
        ++done_;
    }
}

}  // namespace ostrel::triage
