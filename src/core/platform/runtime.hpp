// A small pool of worker threads for long operations.
//
// Cancellation is cooperative: every task receives a stop token and checks it
// between its file operations and inside its long loops (decoding, reading).
// A stopped task ends early with Error::cancelled(); whatever it had already
// done stays done.
//
// The workers share their state with the pool rather than point into it, so a
// worker stuck in a call that cannot be stopped can be let go at shutdown and
// finish on its own while the process goes on (or exits).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace ostrel {

class Runtime {
  public:
    using Work = std::function<void(std::stop_token)>;
    static constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

    // `on_worker_start`, if given, runs first on every worker thread.
    explicit Runtime(unsigned workers = std::max(2U, std::thread::hardware_concurrency()),
                     std::function<void()> on_worker_start = {});
    ~Runtime();  // shutdown() without a time limit
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues `work`, which receives the token of `stop`; the returned source
    // (the same one) asks it to stop. After shutdown() the work is not run and
    // the source is already stopped.
    std::stop_source spawn(Work work, std::stop_source stop = {});

    // Asks every queued and running task to stop, drops the queued ones without
    // running them, and waits up to `grace` for the running ones to return.
    // Workers still busy then are detached: they end after their task, without
    // touching this object. True when every worker had ended. Idempotent.
    bool shutdown(std::chrono::milliseconds grace = kNoLimit);

  private:
    struct State;
    static void worker_loop(const std::shared_ptr<State>& state, std::size_t slot,
                            const std::function<void()>& on_start);

    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

// The pool for work that an operation hands to another thread while it goes
// on (a save digests one batch while it writes the next): made on first use
// and kept for the life of the process. A child made by fork() forgets the
// parent's, without touching it, and makes its own on first use.
Runtime& background_runtime();

// Runs `operation` on the runtime and hands its result over through a future.
template <class T, class Operation>
std::future<Result<T>> submit(Runtime& runtime, Operation operation,
                              std::stop_source* stop = nullptr) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto source =
        runtime.spawn([promise, operation = std::move(operation)](std::stop_token token) mutable {
            promise->set_value(operation(token));
        });
    if (stop) *stop = source;
    return future;
}

}  // namespace ostrel
