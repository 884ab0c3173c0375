#include "core/rewrite/background_digests.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/platform/runtime.hpp"

namespace ostrel {

// One batch, shared by the caller and the task queued for it. Only the one
// that claims it reads its views; the task may outlive the batch's bytes
// without touching them.
class BackgroundDigests::Batch {
  public:
    Batch(ManifestBuilder& manifest, const AheadDigests* ahead, std::string_view bytes,
          std::span<const PlannedObject> objects)
        : manifest_(manifest), ahead_(ahead), bytes_(bytes), objects_(objects) {}

    // Claims the batch: true for the one that is to digest it.
    bool claim() { return !claimed_.exchange(true); }

    // Digests the claimed batch and lets a waiting caller go on.
    void digest() {
        Status status = run();
        {
            std::lock_guard lock(mutex_);
            status_ = std::move(status);
            done_ = true;
        }
        finished_.notify_all();
    }

    Status wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_; });
        return std::move(status_);
    }

  private:
    Status run() {
        std::size_t position = 0;
        StreamKeywordScan streams(bytes_);
        for (const PlannedObject& object : objects_) {
            const auto length = static_cast<std::size_t>(object.length);
            const ObjectDigest* made =
                ahead_ != nullptr ? ahead_->find(object.latest_position) : nullptr;
            if (made != nullptr) {
                manifest_.add(object.number, *made);
            } else {
                Result<ObjectDigest> digest = object_digest(bytes_.substr(position, length),
                                                            streams.contains(position, length));
                if (!digest) return std::move(digest).error();
                manifest_.add(object.number, *digest);
            }
            position += length + 1;
        }
        return {};
    }

    ManifestBuilder& manifest_;
    const AheadDigests* ahead_;
    std::string_view bytes_;
    std::span<const PlannedObject> objects_;
    std::atomic<bool> claimed_ = false;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    Status status_;
};

BackgroundDigests::~BackgroundDigests() {
    if (!batch_) return;
    if (batch_->claim()) return;  // not begun: nobody will read its views
    (void)batch_->wait();
}

void BackgroundDigests::start(std::string_view bytes, std::span<const PlannedObject> objects) {
    batch_ = std::make_shared<Batch>(manifest_, ahead_, bytes, objects);
    try {
        background_runtime().spawn([batch = batch_](std::stop_token) {
            if (batch->claim()) batch->digest();
        });
    } catch (const std::system_error&) {
        // No thread could be started: wait() does the work.
    }
}

Status BackgroundDigests::wait() {
    if (!batch_) return {};
    std::shared_ptr<Batch> batch = std::move(batch_);
    if (batch->claim()) batch->digest();
    return batch->wait();
}

}  // namespace ostrel
