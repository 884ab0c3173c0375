// A triage run over whole collections: walks the paths, then triages the
// files on N worker threads of its own, handing each record to a sink as soon
// as its file is done. The run goes on in the background; its owner watches
// the progress counters, waits, or asks it to stop.
//
//   triage::Run run(paths, jobs, [&](triage::TriageRecord&& record) { ... });
//   while (!run.wait_for(std::chrono::milliseconds(100))) show(run.progress());
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/triage/file_triage.hpp"

namespace ostrel::triage {

// Counters of a run, as seen at one moment.
struct Progress {
    bool walked = false;           // the walk is over: `files` and `bytes` are final
    std::uint64_t files = 0;       // found so far (every entry, PDF or not)
    std::uint64_t bytes = 0;       // in the regular files found so far
    std::uint64_t done = 0;        // entries looked at
    std::uint64_t done_bytes = 0;  // of the regular files looked at
    std::uint64_t triaged = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
};

class Run {
  public:
    // Called from the worker threads, concurrently, for every entry except a
    // cancelled one (skipped files too: see TriageRecord::written()). A sink
    // that needs order or exclusion provides it. A failure (say, the output
    // cannot be written) stops the run and becomes its result.
    using Sink = std::function<Status(TriageRecord&&)>;

    // `jobs` 0: one worker per core.
    Run(std::vector<std::string> paths, unsigned jobs, Sink sink, TriageOptions options = {});
    ~Run();  // request_stop(), then waits for the workers
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // True once every worker has returned; waits at most `timeout` for it.
    bool wait_for(std::chrono::milliseconds timeout);
    void wait();
    // Workers finish or abandon their current file and take no other.
    void request_stop() { stop_.request_stop(); }
    bool stop_requested() const { return stop_.stop_requested(); }
    Progress progress() const;
    // Once finished: the first failure of a sink or of the run itself, or
    // Error::cancelled() when stopped before the end, else success.
    Status result() const;

    static unsigned default_jobs();

  private:
    void coordinate(unsigned jobs);
    void walk_and_triage(unsigned jobs);
    void work();
    void fail(Error error);
    template <class Step>
    void guarded(Step step);

    Sink sink_;
    TriageOptions options_;
    std::vector<std::string> paths_;
    std::stop_source stop_;
    std::vector<WalkEntry> entries_;
    std::atomic<std::size_t> next_{0};

    std::atomic<bool> walked_{false};
    std::atomic<std::uint64_t> files_{0}, bytes_{0}, done_{0}, done_bytes_{0};
    std::atomic<std::uint64_t> triaged_{0}, failed_{0}, skipped_{0};

    mutable std::mutex mutex_;
    std::condition_variable finished_signal_;
    bool finished_ = false;
    std::optional<Error> failure_;
    std::thread coordinator_;
};

}  // namespace ostrel::triage
