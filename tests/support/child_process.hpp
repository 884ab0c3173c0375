// Work run in a child process, for what a test measures of a whole process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace ostrel::testing {

// The peak resident memory, in bytes, of a child process that runs `work`;
// nothing when the child could not run or `work` returned false.
inline std::optional<std::uint64_t> peak_memory_of_child(const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace ostrel::testing
