#include "core/rewrite/ahead_digests.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform/file_io.hpp"
#include "core/platform/large_allocator.hpp"
#include "core/platform/mapped_region.hpp"
#include "core/platform/runtime.hpp"
#include "core/platform/source_reader.hpp"

namespace ostrel {

// Shared by the save and the worker, which may outlive the save: it touches
// nothing else.
struct AheadDigests::State {
    State(std::shared_ptr<const FileStructure> structure, MappedRegion region)
        : structure(std::move(structure)),
          count(this->structure->latest.size()),
          made(new std::atomic<bool>[count]()),
          region(std::move(region)) {}

    // Digests in number order until stopped or done, then lets the mapping go.
    void run(std::stop_token pool_stop) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            running = true;
        }
        try {
            digest_all(pool_stop);
        } catch (const std::exception&) {
            // Out of memory: what was made stays usable.
        }
        std::lock_guard lock(mutex);
        cut = region->cut();
        region.reset();
        running = false;
        ended.notify_all();
    }

    void digest_all(std::stop_token pool_stop) {
        const FileStructure& file = *structure;
        const std::string_view bytes = region->bytes();
        // Untouched memory: only the places of digests made take pages.
        digests = LargeBuffer(count * sizeof(ObjectDigest));
        for (std::size_t i = 0; i < count; ++i) {
            if (stop_asked.load(std::memory_order_relaxed) || pool_stop.stop_requested()) return;
            const Definition& d = file.definitions[file.latest[i]];
            // What the save would refuse or not copy is not digested.
            if (d.role != DefinitionRole::plain || d.shape != DefinitionShape::whole ||
                d.length > kLongestDefinition || d.offset > bytes.size() ||
                d.length > bytes.size() - d.offset)
                continue;
            Result<ObjectDigest> digest = object_digest(bytes.substr(d.offset, d.length));
            if (!digest) return;
            std::construct_at(reinterpret_cast<ObjectDigest*>(digests.data()) + i, *digest);
            made[i].store(true, std::memory_order_release);
        }
    }

    // Asks the worker to stop and waits for a running one to end. Whether a
    // read found the file cut.
    bool stop() {
        stop_asked.store(true, std::memory_order_relaxed);
        std::unique_lock lock(mutex);
        stopped = true;
        ended.wait(lock, [&] { return !running; });
        return cut;
    }

    const std::shared_ptr<const FileStructure> structure;
    const std::size_t count;
    // By position in the latest list: digest i is made before made[i] is
    // set, and read only after.
    const std::unique_ptr<std::atomic<bool>[]> made;
    LargeBuffer digests;  // room for `count` of ObjectDigest
    std::atomic<bool> stop_asked = false;

    std::mutex mutex;  // guards what follows
    std::condition_variable ended;
    std::optional<MappedRegion> region;  // the file, mapped whole, until the worker ends
    bool stopped = false;
    bool running = false;
    bool cut = false;
};

AheadDigests AheadDigests::start(const FileHandle& file,
                                 std::shared_ptr<const FileStructure> structure) {
    if (!structure || structure->latest.empty()) return {};
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return {};
    std::optional<MappedRegion> region =
        MappedRegion::map(file, 0, static_cast<std::size_t>(status.st_size));
    if (!region) return {};
    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>(std::move(structure), std::move(*region));
        background_runtime().spawn([state](std::stop_token pool_stop) { state->run(pool_stop); });
    } catch (const std::exception&) {
        return {};  // no memory or no worker: the writing digests everything
    }
    return AheadDigests(std::move(state));
}

AheadDigests::~AheadDigests() {
    if (state_) state_->stop_asked.store(true, std::memory_order_relaxed);
}

Status AheadDigests::stop() {
    if (state_ && state_->stop())
        return Error(ErrorKind::source_changed, std::string(kSourceChangedWhileReadMessage));
    return {};
}

const ObjectDigest* AheadDigests::find(std::size_t position) const {
    if (!state_ || position >= state_->count ||
        !state_->made[position].load(std::memory_order_acquire))
        return nullptr;
    return reinterpret_cast<const ObjectDigest*>(state_->digests.data()) + position;
}

}  // namespace ostrel
