// Per-instance access: any number of shared uses, or one exclusive use.
//
// Every entry point holds its access only until it returns, and all of them
// run under the interpreter lock, so the refusals cannot happen in practice;
// the flag states the rule and guards it should that ever change.
#pragma once

#include "python/py_ref.hpp"

#include <atomic>

namespace ostrel::python {

class AccessFlag {
  public:
    // Shared use; raises RuntimeError("Already mutably borrowed") when refused.
    bool acquire_shared();
    // Exclusive use; raises RuntimeError("Already borrowed") when refused.
    bool acquire_exclusive();
    void release_shared() { state_.fetch_sub(1, std::memory_order_release); }
    void release_exclusive() { state_.store(0, std::memory_order_release); }

  private:
    static constexpr int kExclusive = -1;
    std::atomic<int> state_{0};  // >0: shared uses; -1: exclusive
};

// Holds an access for one scope.
class SharedAccess {
  public:
    explicit SharedAccess(AccessFlag& flag) : flag_(flag), held_(flag.acquire_shared()) {}
    ~SharedAccess() {
        if (held_) flag_.release_shared();
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    explicit operator bool() const { return held_; }

  private:
    AccessFlag& flag_;
    bool held_;
};

class ExclusiveAccess {
  public:
    explicit ExclusiveAccess(AccessFlag& flag) : flag_(flag), held_(flag.acquire_exclusive()) {}
    ~ExclusiveAccess() {
        if (held_) flag_.release_exclusive();
    }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    explicit operator bool() const { return held_; }

  private:
    AccessFlag& flag_;
    bool held_;
};

inline bool AccessFlag::acquire_shared() {
    int current = state_.load(std::memory_order_relaxed);
    while (current != kExclusive) {
        if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire))
            return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return false;
}

inline bool AccessFlag::acquire_exclusive() {
    int expected = 0;
    if (state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire))
        return true;
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
}

}  // namespace ostrel::python
