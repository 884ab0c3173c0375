// SHA-256 of a file's prefixes in one pass over it, begun before anyone knows
// where the prefixes end.
//
//   PrefixHashes hashes(bytes, stop);  // a large file's hash starts here
//   ... find where the versions end, read them ...
//   Result<PrefixDigests> digests = hashes.digests(ends);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"

struct evp_md_ctx_st;

namespace ostrel::history {

struct PrefixDigests {
    std::vector<std::string> prefixes;  // lowercase hex, one per end asked for
    std::string whole;                  // of every byte
};

// Bytes of at least this size are hashed on a thread of their own from the
// moment the hashes are made; smaller ones on the caller's, when it asks for
// the digests (starting a thread costs more than hashing them).
inline constexpr std::size_t kThreadedHashLimit = std::size_t{1} << 20;

// The thread hashes the bytes in order from the first and keeps the state of
// the hash at every step (a few hundred bytes each; the step grows with the
// size so that there are at most a few thousand). A prefix's digest goes on
// from the saved state at or below its end: at most one step is hashed again.
class PrefixHashes {
  public:
    // `bytes` must outlive the hashes. Once `stop` is requested, the thread
    // stops within a step.
    PrefixHashes(std::string_view bytes, std::stop_token stop);
    ~PrefixHashes();  // stops the thread and waits for it
    PrefixHashes(const PrefixHashes&) = delete;
    PrefixHashes& operator=(const PrefixHashes&) = delete;

    // The digest of each prefix [0, end) for `ends` (ascending, none past the
    // bytes) and of the whole, once the hash has got that far. Once only.
    // Failure: "SHA-256 is not available", "SHA-256 failed", or cancellation.
    Result<PrefixDigests> digests(const std::vector<std::uint64_t>& ends);

    // How far apart the saved states of `size` bytes lie.
    static std::size_t step_for(std::uint64_t size);

  private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    using Context = std::unique_ptr<evp_md_ctx_st, ContextFree>;

    // The thread's pass over every byte: saves a state at every step, then
    // the whole digest.
    void run(std::stop_token own);
    // Blocks until the state after `index` steps is saved or the pass failed.
    Result<const evp_md_ctx_st*> saved_state(std::size_t index);
    Result<PrefixDigests> digests_in_one_pass(const std::vector<std::uint64_t>& ends);

    const std::string_view bytes_;
    const std::stop_token stop_;
    const std::size_t step_;

    std::mutex mutex_;
    std::condition_variable_any progress_;
    std::vector<Context> saved_;   // saved_[k]: the state after k steps
    std::size_t saved_count_ = 0;  // under mutex_
    static constexpr std::size_t kNoneAwaited = static_cast<std::size_t>(-1);
    std::size_t awaited_count_ = kNoneAwaited;  // under mutex_: the saved_count_ a reader waits for
    std::optional<std::string> whole_;          // under mutex_, once the pass is done
    std::optional<Error> failure_;              // under mutex_, if the pass stopped early
    std::jthread thread_;                       // last: stopped and joined first
};

}  // namespace ostrel::history
