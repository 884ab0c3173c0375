/*
 * Computes SHA-256 digests of many prefixes of one byte range. For large inputs a thread hashes
 * every byte once and keeps a copy of the hash state at each step boundary. digests() then resumes
 * from the nearest saved state at or below each end, so it hashes at most one step per end. Small
 * inputs, or a thread that cannot be started, are hashed in one pass on the caller's thread. The
 * thread and digests() share `saved_`, the counters, `whole_` and `failure_` under `mutex_`, and
 * `progress_` wakes a reader waiting for a state or for the final result.
 */
#include "core/history/prefix_hashes.hpp"

#include <openssl/evp.h>

#include <system_error>

namespace ostrel::history {
namespace {

constexpr const char* kUnavailable = "SHA-256 is not available";
constexpr const char* kFailed = "SHA-256 failed";
constexpr const char* kPastTheEnd = "a prefix ends past the bytes";

// Each byte becomes two digits, high half first: 0xa7 gives "a7".
std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 15]);
    }
    return text;
}

// The digest's implementation, fetched once: fetching it on every use costs
// more than hashing a small file.
const EVP_MD* sha256() {
    // A function-local static is initialised once, even across threads. Callers check it for null,
    // since the fetch can fail.
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return digest;
}

// The digest of what `state` has taken so far, through `scratch`, leaving `state` as it is.
Result<std::string> digest_so_far(const EVP_MD_CTX* state, EVP_MD_CTX* scratch) {
    // Finishing a copy in `scratch` leaves `state` open, so more bytes can still be added after
    // each digest.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_MD_CTX_copy_ex(scratch, state) != 1 ||
        EVP_DigestFinal_ex(scratch, digest, &length) != 1)
        return Error(kFailed);
    return hex(digest, length);
}

}  // namespace

void PrefixHashes::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

std::size_t PrefixHashes::step_for(std::uint64_t size) {
    // 800 states of about 250 bytes for 200 MB.
    constexpr std::uint64_t kMostStates = 4096;
    // Starts at 256 KiB and doubles while there would be more than 4096 states. For 2 GiB, 8192
    // steps of 256 KiB are too many, so the step becomes 512 KiB, giving exactly 4096.
    std::size_t step = std::size_t{256} << 10;
    while (size / step > kMostStates) step *= 2;
    return step;
}

PrefixHashes::PrefixHashes(std::string_view bytes, std::stop_token stop)
    : bytes_(bytes), stop_(std::move(stop)), step_(step_for(bytes.size())) {
    if (bytes_.size() < kThreadedHashLimit) return;
    // One state for each boundary from 0 to size / step. A 1 MiB input with 256 KiB steps keeps 5
    // states, at 0, 256K, 512K, 768K and 1M.
    saved_.resize(bytes_.size() / step_ + 1);
    try {
        thread_ = std::jthread([this](std::stop_token own) { run(std::move(own)); });
    } catch (const std::system_error&) {
        // No thread to be had: digests() hashes in one pass instead.
    }
}

PrefixHashes::~PrefixHashes() = default;

void PrefixHashes::run(std::stop_token own) {
    // Publishes the result under the lock before notifying, so waiters in saved_state and digests
    // see `whole_` or `failure_` once woken.
    auto finish = [&](std::optional<std::string> whole, std::optional<Error> failure) {
        {
            std::lock_guard lock(mutex_);
            whole_ = std::move(whole);
            failure_ = std::move(failure);
        }
        progress_.notify_all();
    };
    // Checks the thread's own token as well as the caller's, because the jthread's token is what
    // the destructor requests.
    auto stopped = [&] { return own.stop_requested() || stop_.stop_requested(); };
    Context running(EVP_MD_CTX_new());
    if (!running || !sha256() || EVP_DigestInit_ex(running.get(), sha256(), nullptr) != 1)
        return finish(std::nullopt, Error(kUnavailable));
    for (std::size_t k = 0; k < saved_.size(); ++k) {
        if (k > 0) {
            if (stopped()) return finish(std::nullopt, Error::cancelled());
            // State k is the hash of [0, k*step_), so each pass of the loop first adds the step
            // before it.
            EVP_DigestUpdate(running.get(), bytes_.data() + (k - 1) * step_, step_);
        }
        Context state(EVP_MD_CTX_new());
        if (!state || EVP_MD_CTX_copy_ex(state.get(), running.get()) != 1)
            return finish(std::nullopt, Error(kFailed));
        bool awaited = false;
        {
            std::lock_guard lock(mutex_);
            saved_[k] = std::move(state);
            saved_count_ = k + 1;
            // `awaited_count_` is at its maximum when no reader waits, so notification happens
            // only when a reader's index has been reached.
            awaited = saved_count_ >= awaited_count_;
        }
        // Woken for every state, the reader would switch in 800 times in 200 MB.
        if (awaited) progress_.notify_all();
    }
    if (stopped()) return finish(std::nullopt, Error::cancelled());
    // Bytes past the last saved boundary; the count is zero when the size is a multiple of the
    // step.
    const std::size_t tail = (saved_.size() - 1) * step_;
    EVP_DigestUpdate(running.get(), bytes_.data() + tail, bytes_.size() - tail);
    Context scratch(EVP_MD_CTX_new());
    if (!scratch) return finish(std::nullopt, Error(kFailed));
    Result<std::string> whole = digest_so_far(running.get(), scratch.get());
    if (!whole) return finish(std::nullopt, std::move(whole).error());
    finish(std::move(*whole), std::nullopt);
}

Result<const evp_md_ctx_st*> PrefixHashes::saved_state(std::size_t index) {
    std::unique_lock lock(mutex_);
    awaited_count_ = index + 1;
    // The wait returns early when `stop_` is requested; if neither condition then holds, the
    // result is cancellation.
    progress_.wait(lock, stop_, [&] { return saved_count_ > index || failure_; });
    awaited_count_ = kNoneAwaited;
    // The pointer stays valid because `saved_` is sized only in the constructor and each slot is
    // written once.
    if (saved_count_ > index) return static_cast<const evp_md_ctx_st*>(saved_[index].get());
    if (failure_) return *failure_;
    return Error::cancelled();
}

Result<PrefixDigests> PrefixHashes::digests(const std::vector<std::uint64_t>& ends) {
    if (!thread_.joinable()) return digests_in_one_pass(ends);
    Context work(EVP_MD_CTX_new());
    Context scratch(EVP_MD_CTX_new());
    if (!work || !scratch) return Error(kUnavailable);
    PrefixDigests digests;
    // `work` holds the hash of [0, at) once it holds anything.
    bool started = false;
    std::uint64_t at = 0;
    for (std::uint64_t end : ends) {
        if (stop_.stop_requested()) return Error::cancelled();
        if (end > bytes_.size()) return Error(kPastTheEnd);
        const std::size_t index = static_cast<std::size_t>(end / step_);
        const std::uint64_t base = std::uint64_t{index} * step_;
        // Ends within one step go on from one another.
        if (!started || base > at || end < at) {
            Result<const evp_md_ctx_st*> state = saved_state(index);
            if (!state) return std::move(state).error();
            if (EVP_MD_CTX_copy_ex(work.get(), *state) != 1) return Error(kFailed);
            started = true;
            at = base;
        }
        EVP_DigestUpdate(work.get(), bytes_.data() + at, end - at);
        at = end;
        Result<std::string> digest = digest_so_far(work.get(), scratch.get());
        if (!digest) return std::move(digest).error();
        digests.prefixes.push_back(std::move(*digest));
    }
    std::unique_lock lock(mutex_);
    // The whole digest is ready only once the thread's pass has reached the last byte.
    progress_.wait(lock, stop_, [&] { return whole_ || failure_; });
    if (whole_) {
        digests.whole = std::move(*whole_);
        return digests;
    }
    if (failure_) return *failure_;
    return Error::cancelled();
}

// Ends known before the hash starts: one pass, its state copied at each end.
Result<PrefixDigests> PrefixHashes::digests_in_one_pass(const std::vector<std::uint64_t>& ends) {
    Context running(EVP_MD_CTX_new());
    Context scratch(EVP_MD_CTX_new());
    if (!running || !scratch || !sha256() ||
        EVP_DigestInit_ex(running.get(), sha256(), nullptr) != 1)
        return Error(kUnavailable);
    PrefixDigests digests;
    std::uint64_t done = 0;
    for (std::uint64_t end : ends) {
        if (stop_.stop_requested()) return Error::cancelled();
        // Ends here must not decrease; a decreasing end is reported with the past-the-end message.
        if (end < done || end > bytes_.size()) return Error(kPastTheEnd);
        EVP_DigestUpdate(running.get(), bytes_.data() + done, end - done);
        done = end;
        Result<std::string> digest = digest_so_far(running.get(), scratch.get());
        if (!digest) return std::move(digest).error();
        digests.prefixes.push_back(std::move(*digest));
    }
    // The bytes after the last end are added, so `whole` covers every byte.
    EVP_DigestUpdate(running.get(), bytes_.data() + done, bytes_.size() - done);
    Result<std::string> whole = digest_so_far(running.get(), scratch.get());
    if (!whole) return std::move(whole).error();
    digests.whole = std::move(*whole);
    return digests;
}

}  // namespace ostrel::history
