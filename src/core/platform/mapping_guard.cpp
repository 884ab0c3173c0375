#include "core/platform/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace ostrel {
namespace {

// The handler reads this table and nothing else of ours, so every field is a
// lock-free atomic. A slot is claimed by moving its state from free to
// claimed, filled, then published as active; the handler looks at active ones.
enum SlotState : int { kFree, kClaimed, kActive };

struct Slot {
    std::atomic<int> state = kFree;
    std::atomic<std::uintptr_t> begin = 0;
    std::atomic<std::uintptr_t> end = 0;
    std::atomic<bool> cut = false;
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Regions guarded at once: a few per scan in progress.
constexpr std::size_t kSlots = 64;
std::array<Slot, kSlots> slots;

std::atomic<std::uintptr_t> page_size = 0;
// The handler found before ours, called for faults that are not ours; written
// under install_mutex before ours is installed, read by the handler.
struct sigaction previous {};
std::mutex install_mutex;
// Set once a fault that is not ours was passed on: a handler that puts ours
// back and raises the signal again (as faulthandler does) then meets the
// default action instead of going round for ever.
std::atomic<bool> passed_on = false;

// Maps a page of zeros over the page at `address` if it lies in a guarded
// region, and records the cut there. Only system calls and atomics: it runs
// in a signal handler.
bool cover_if_guarded(std::uintptr_t address) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kActive) continue;
        if (address < slot.begin.load(std::memory_order_relaxed) ||
            address >= slot.end.load(std::memory_order_relaxed))
            continue;
        const std::uintptr_t page = address & ~(page_size.load(std::memory_order_relaxed) - 1);
        void* covered =
            ::mmap(reinterpret_cast<void*>(page), page_size.load(std::memory_order_relaxed),
                   PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (covered == MAP_FAILED) return false;
        slot.cut.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// A signal that is not about a guarded region: to the handler found before
// ours, the first time; else to the default action.
void pass_on(int signal, siginfo_t* info, void* context) {
    const bool first = !passed_on.exchange(true);
    const bool has_function =
        (previous.sa_flags & SA_SIGINFO) != 0
            ? previous.sa_sigaction != nullptr
            : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
    if (first && has_function) {
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            previous.sa_sigaction(signal, info, context);
        } else {
            previous.sa_handler(signal);
        }
        return;
    }
    // The default action: a fault comes back when the read is tried again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    // The code that was interrupted may be about to read errno.
    const int saved_errno = errno;
    // si_code > 0: raised by the hardware, at si_addr; else sent by kill or raise.
    if (info->si_code <= 0 || !cover_if_guarded(reinterpret_cast<std::uintptr_t>(info->si_addr)))
        pass_on(signal, info, context);
    errno = saved_errno;
}

bool installed() {
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_bus_error;
}

bool ensure_installed() {
    if (installed()) return true;
    std::lock_guard lock(install_mutex);
    if (installed()) return true;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    page_size.store(static_cast<std::uintptr_t>(page));
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
    previous = current;
    passed_on.store(false);
    struct sigaction ours {};
    ours.sa_sigaction = on_bus_error;
    ours.sa_flags = SA_SIGINFO;
    ::sigemptyset(&ours.sa_mask);
    return ::sigaction(SIGBUS, &ours, nullptr) == 0;
}

}  // namespace

std::optional<MappingGuard> MappingGuard::guard(const char* begin, std::size_t length) {
    if (!ensure_installed()) return std::nullopt;
    for (std::size_t k = 0; k < kSlots; ++k) {
        Slot& slot = slots[k];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
        slot.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
        slot.end.store(reinterpret_cast<std::uintptr_t>(begin) + length, std::memory_order_relaxed);
        slot.cut.store(false, std::memory_order_relaxed);
        slot.state.store(kActive, std::memory_order_release);
        return MappingGuard(k);
    }
    return std::nullopt;
}

void MappingGuard::release() {
    if (slot_ != kNone) slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = kNone;
}

bool MappingGuard::cut() const {
    return slot_ != kNone && slots[slot_].cut.load(std::memory_order_acquire);
}

}  // namespace ostrel
