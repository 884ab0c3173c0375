// Running a piece of work on a second thread while the caller goes on.
#pragma once

#include <future>
#include <system_error>
#include <utility>

namespace ostrel {

// Starts `work` on a thread of its own; its result comes from the returned
// future, whose destruction waits for it. When no thread can be started, the
// work runs when its result is asked for instead.
template <class Work>
auto run_beside(Work work) -> std::future<decltype(work())> {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

}  // namespace ostrel
