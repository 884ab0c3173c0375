#include "cli/interrupt/interrupt_watch.hpp"

#include <atomic>

namespace ostrel::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void note_interrupt(int) { interrupted.store(true); }

}  // namespace

InterruptWatch::InterruptWatch() {
    interrupted.store(false);
    // A command started with SIGINT ignored (a background job of a script)
    // keeps ignoring it, as the job's starter asked.
    if (::sigaction(SIGINT, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads and writes under way go on
    installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
}

InterruptWatch::~InterruptWatch() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
}

bool InterruptWatch::requested() const { return interrupted.load(); }

}  // namespace ostrel::cli
