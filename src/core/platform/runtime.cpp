#include "core/platform/runtime.hpp"

namespace ostrel {

Runtime::Runtime(unsigned workers) {
    running_.resize(workers, std::stop_source(std::nostopstate));
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this, i] { worker_loop(i); });
    }
}

Runtime::~Runtime() { shutdown(); }

std::stop_source Runtime::spawn(Work work, std::stop_source stop) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            stop.request_stop();
            return stop;
        }
        queue_.push_back(Job{std::move(work), stop});
    }
    ready_.notify_one();
    return stop;
}

void Runtime::shutdown() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (closed_ && threads_.empty()) return;
        closed_ = true;
        dropped.swap(queue_);
        for (auto& job : dropped) job.stop.request_stop();
        for (auto& stop : running_) {
            if (stop.stop_possible()) stop.request_stop();
        }
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

void Runtime::worker_loop(std::size_t slot) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_[slot] = job.stop;
        }
        job.work(job.stop.get_token());
        std::lock_guard lock(mutex_);
        running_[slot] = std::stop_source(std::nostopstate);
    }
}

}  // namespace ostrel
