// Decoding the object streams a save keeps on two threads at once.
//
// A save of a file of dense object streams spends most of its planning
// inflating them, and each inflates on its own: this thread and a worker of
// the background pool (runtime.hpp) take the streams in turns, whichever is
// free taking the next, while this thread collects them in order. A busy or
// missing pool only costs the overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/object_streams.hpp"
#include "core/rewrite/whole_inflate.hpp"

namespace ostrel {

struct WholeStream {
    std::string_view data;                      // all of it, decoded, in the kept memory
    Result<std::vector<PackedObject>> objects;  // its index, as read_index reads it from data
};

// The whole decoded data and index of each of `streams` (indexes into the
// structure's definitions, each an object stream's), inflated with libdeflate
// into memory reserved from `kept` while it has room. None for a stream that
// libdeflate does not decode whole (zlib's reading decides what it holds),
// that does not fit, or that comes after one that does not; none for a
// stream not begun once `stop` is requested. The file, the structure and
// `kept` must outlive the decoding, and `kept` is reserved from only through
// it until the first stream that has none has been taken.
class WholeStreamDecoding {
  public:
    WholeStreamDecoding(const FileHandle& file, const FileStructure& structure,
                        std::span<const std::size_t> streams, KeptStreams& kept,
                        std::stop_token stop);
    // Waits for a stream the worker is decoding; it takes no other.
    ~WholeStreamDecoding();
    WholeStreamDecoding(const WholeStreamDecoding&) = delete;
    WholeStreamDecoding& operator=(const WholeStreamDecoding&) = delete;

    // The decoding of streams[k], once; asked for with k = 0, 1, 2, ... in turn.
    std::optional<WholeStream> take(std::size_t k);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<WholeInflater> inflater_;  // this thread's, made when it first decodes
};

}  // namespace ostrel
