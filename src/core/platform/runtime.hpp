// A small process-wide pool of worker threads for long operations.
//
// Cancellation is cooperative: every task receives a stop token and checks it
// between its file operations (its suspension points). A stopped task ends
// early with Error::cancelled(); whatever it had already done stays done.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace ostrel {

class Runtime {
  public:
    using Work = std::function<void(std::stop_token)>;

    explicit Runtime(unsigned workers = std::max(2U, std::thread::hardware_concurrency()));
    ~Runtime();  // shutdown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues `work`, which receives the token of `stop`; the returned source
    // (the same one) asks it to stop. After shutdown() the work is not run and
    // the source is already stopped.
    std::stop_source spawn(Work work, std::stop_source stop = {});

    // Asks every queued and running task to stop, drops the queued ones without
    // running them, and waits for the running ones to return. Idempotent.
    void shutdown();

  private:
    struct Job {
        Work work;
        std::stop_source stop;
    };
    void worker_loop(std::size_t slot);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    std::vector<std::stop_source> running_;
    std::vector<std::thread> threads_;
    bool closed_ = false;
};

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
