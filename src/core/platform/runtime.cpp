#include "core/platform/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace ostrel {

struct Runtime::State {
    struct Job {
        Work work;
        std::stop_source stop;
    };
    std::mutex mutex;
    std::condition_variable ready;   // a job was queued, or the pool closed
    std::condition_variable exited;  // a worker ended
    std::deque<Job> queue;
    std::vector<std::stop_source> running;  // per worker: the stop source of its task
    std::vector<bool> ended;                // per worker: it has left its loop
    std::size_t live = 0;                   // workers that have not ended
    bool closed = false;
};

Runtime::Runtime(unsigned workers, std::function<void()> on_worker_start)
    : state_(std::make_shared<State>()) {
    state_->running.resize(workers, std::stop_source(std::nostopstate));
    state_->ended.resize(workers, false);
    state_->live = workers;
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back(
                [state = state_, i, on_worker_start] { worker_loop(state, i, on_worker_start); });
        } catch (...) {
            // The workers never started never end: the ones that did are let go.
            {
                std::lock_guard lock(state_->mutex);
                state_->live = i;
            }
            shutdown();
            throw;
        }
    }
}

Runtime::~Runtime() { shutdown(); }

std::stop_source Runtime::spawn(Work work, std::stop_source stop) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) {
            stop.request_stop();
            return stop;
        }
        state_->queue.push_back(State::Job{std::move(work), stop});
    }
    state_->ready.notify_one();
    return stop;
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
    std::deque<State::Job> dropped;
    std::vector<bool> ended;
    bool all = false;
    // A task that shuts down its own pool cannot wait for itself.
    std::size_t callers_worker = 0;
    for (const std::thread& thread : threads_)
        callers_worker += thread.get_id() == std::this_thread::get_id();
    {
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->queue);
        for (auto& job : dropped) job.stop.request_stop();
        for (auto& stop : state_->running) {
            if (stop.stop_possible()) stop.request_stop();
        }
        state_->ready.notify_all();
        auto all_ended = [&] { return state_->live == callers_worker; };
        if (threads_.empty()) {
            // An earlier shutdown joined or let go every worker.
        } else if (grace == kNoLimit) {
            state_->exited.wait(lock, all_ended);
        } else {
            state_->exited.wait_for(lock, grace, all_ended);
        }
        ended = state_->ended;
        all = state_->live == 0;
    }
    // Dropped jobs are destroyed outside the lock: their captures may be anything.
    dropped.clear();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        std::thread& thread = threads_[i];
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (ended[i]) {
            thread.join();  // already out of its loop: returns at once
        } else {
            thread.detach();
        }
    }
    threads_.clear();
    return all;
}

void Runtime::worker_loop(const std::shared_ptr<State>& state, std::size_t slot,
                          const std::function<void()>& on_start) {
    if (on_start) on_start();
    for (;;) {
        State::Job job;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->closed || !state->queue.empty(); });
            if (state->queue.empty()) {
                state->ended[slot] = true;
                --state->live;
                state->exited.notify_all();
                return;
            }
            job = std::move(state->queue.front());
            state->queue.pop_front();
            state->running[slot] = job.stop;
        }
        job.work(job.stop.get_token());
        job = {};  // its captures go before the worker looks for more
        std::lock_guard lock(state->mutex);
        state->running[slot] = std::stop_source(std::nostopstate);
    }
}

namespace {

// Never locked: a lock held by another thread at a fork would stay held in the child.
std::atomic<Runtime*> the_background_runtime = nullptr;

void forget_background_runtime_in_child() { the_background_runtime.store(nullptr); }

}  // namespace

Runtime& background_runtime() {
    // Registered once, before the first pool exists.
    static const int fork_handled =
        pthread_atfork(nullptr, nullptr, forget_background_runtime_in_child);
    (void)fork_handled;
    if (Runtime* runtime = the_background_runtime.load()) return *runtime;
    // Two threads may make one at once: the first to publish it wins.
    auto made = std::make_unique<Runtime>();
    Runtime* expected = nullptr;
    if (the_background_runtime.compare_exchange_strong(expected, made.get()))
        return *made.release();  // lives as long as the process
    return *expected;
}

}  // namespace ostrel
