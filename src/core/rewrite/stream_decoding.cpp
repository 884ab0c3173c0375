#include "core/rewrite/stream_decoding.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "core/platform/runtime.hpp"

namespace ostrel {

// What the two threads share. A worker that begins after the decoding has
// closed touches nothing else: it may outlive the file, the structure and
// the kept streams, never read them.
struct WholeStreamDecoding::Shared {
    Shared(const FileHandle& file, const FileStructure& structure,
           std::span<const std::size_t> streams, KeptStreams& kept, std::stop_token stop)
        : file(file),
          structure(structure),
          streams(streams),
          stop(stop),
          kept(kept),
          results(streams.size()),
          done(streams.size(), false) {}

    const FileHandle& file;
    const FileStructure& structure;
    std::span<const std::size_t> streams;
    std::stop_token stop;

    // All below under the mutex.
    std::mutex mutex;
    std::condition_variable finished;  // a stream is done
    std::condition_variable turn;      // a stream has had its turn at the room
    KeptStreams& kept;
    std::size_t next = 0;   // the next stream to take
    std::size_t filed = 0;  // the next stream to be given room, or none
    // The first stream that did not fit: none from it on is kept.
    std::size_t first_left_out = SIZE_MAX;
    std::size_t busy = 0;  // streams being decoded now
    bool closed = false;
    std::vector<std::optional<WholeStream>> results;
    std::vector<bool> done;

    // Whether there is a stream to take.
    bool can_take() const {
        return !closed && next < streams.size() && next < first_left_out && !stop.stop_requested();
    }

    // Decodes the next stream with `lock` released, and files the outcome.
    void decode_next(std::unique_lock<std::mutex>& lock, WholeInflater& inflater);
};

namespace {

// A stream decoded into an inflater's memory, with its index.
struct Decoded {
    std::string_view data;
    Result<std::vector<PackedObject>> objects;
};

// Decodes one stream whole within `most` bytes; none when it does not decode so.
std::optional<Decoded> decode_one(const FileHandle& file, const FileStructure& structure,
                                  std::size_t index, std::uint64_t most, WholeInflater& inflater) {
    const Definition& holder = structure.definitions[index];
    const ObjectStreamSource& source = structure.object_streams[holder.object_stream];
    if (!source.compressed || source.other_filter) return std::nullopt;
    Result<std::string> encoded = read_stream_data(file, source, holder);
    if (!encoded) return std::nullopt;
    std::string_view decoded;
    if (inflater.inflate(*encoded, most, decoded) != WholeInflater::Outcome::done)
        return std::nullopt;
    return Decoded{decoded, read_index(source, holder, decoded)};
}

}  // namespace

void WholeStreamDecoding::Shared::decode_next(std::unique_lock<std::mutex>& lock,
                                              WholeInflater& inflater) {
    const std::size_t taken = next++;
    const std::uint64_t most = kept.room();
    ++busy;
    lock.unlock();
    // A stream that cannot be decoded here (memory that cannot be had) is
    // left to the caller, whose own reading reports it: an exception must not
    // leave a worker.
    std::optional<Decoded> decoded;
    try {
        decoded = decode_one(file, structure, streams[taken], most, inflater);
    } catch (const std::exception&) {
        decoded.reset();
    }
    lock.lock();
    // Room is given in the streams' order, as if one thread decoded them all:
    // then which are kept does not depend on which thread was faster.
    turn.wait(lock, [&] { return filed == taken; });
    char* place = nullptr;
    try {
        if (decoded && taken < first_left_out) place = kept.reserve(decoded->data.size());
    } catch (const std::bad_alloc&) {
        place = nullptr;
    }
    if (!place) first_left_out = std::min(first_left_out, taken);
    ++filed;
    turn.notify_all();
    lock.unlock();
    if (place) std::copy(decoded->data.begin(), decoded->data.end(), place);
    lock.lock();
    --busy;
    if (place) {
        results[taken] = WholeStream{{place, decoded->data.size()}, std::move(decoded->objects)};
    }
    done[taken] = true;
    finished.notify_all();
}

WholeStreamDecoding::WholeStreamDecoding(const FileHandle& file, const FileStructure& structure,
                                         std::span<const std::size_t> streams, KeptStreams& kept,
                                         std::stop_token stop)
    : shared_(std::make_shared<Shared>(file, structure, streams, kept, stop)) {
    if (streams.size() < 2) return;
    try {
        background_runtime().spawn([shared = shared_](std::stop_token) {
            try {
                WholeInflater inflater;
                std::unique_lock lock(shared->mutex);
                while (shared->can_take()) shared->decode_next(lock, inflater);
            } catch (const std::exception&) {
                // No inflater: this thread takes no stream.
            }
        });
    } catch (const std::system_error&) {
        // No thread could be started: take() decodes every stream.
    }
}

WholeStreamDecoding::~WholeStreamDecoding() {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->finished.wait(lock, [&] { return shared_->busy == 0; });
}

std::optional<WholeStream> WholeStreamDecoding::take(std::size_t k) {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    while (!shared.done[k] && k < shared.first_left_out) {
        if (shared.can_take()) {
            if (!inflater_) inflater_ = std::make_unique<WholeInflater>();
            shared.decode_next(lock, *inflater_);
        } else if (shared.next > k) {
            shared.finished.wait(lock);  // the worker has it
        } else {
            // Stopped: the worker, done too, leaves the kept streams to the caller.
            shared.closed = true;
            shared.finished.wait(lock, [&] { return shared.busy == 0; });
            return std::nullopt;
        }
    }
    if (k >= shared.first_left_out) return std::nullopt;
    return std::move(shared.results[k]);
}

}  // namespace ostrel
