// Digests of the definitions a surgical save will most likely copy, made
// before it copies them.
//
// Once a save's planning has decoded the object streams, the rest of it runs
// on one thread, while digesting what the save writes is the longest task
// beside its writing. So from then on the latest definition of each number is
// digested on a worker of the background pool, from the source mapped whole,
// in number order; the writing takes the digests made by the time it begins
// and makes the others itself. A definition removed or replaced by a packed
// object costs a digest made in vain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/manifest.hpp"

namespace ostrel {

class AheadDigests {
  public:
    // Definitions longer than this are left to the writing: digesting one may
    // take longer than the writing waits before it begins.
    static constexpr std::uint64_t kLongestDefinition = std::uint64_t{1} << 20;

    // Starts digesting the plain, whole latest definitions of `structure`,
    // read from `file`, the file it describes (the one the save checked and
    // copies from). Nothing is started when the file cannot be mapped or no
    // worker can be had: then none is ever made.
    static AheadDigests start(const FileHandle& file,
                              std::shared_ptr<const FileStructure> structure);

    AheadDigests() = default;  // makes none
    AheadDigests(AheadDigests&&) noexcept = default;
    AheadDigests& operator=(AheadDigests&&) noexcept = default;
    AheadDigests(const AheadDigests&) = delete;
    AheadDigests& operator=(const AheadDigests&) = delete;
    ~AheadDigests();  // asks the worker to stop; it ends on its own

    // Stops the worker after the definition it is digesting (waiting for
    // that), and unmaps the file. Fails with "The file changed while it was
    // read" (kind source_changed) when a read found the file cut.
    Status stop();

    // The digest of the definition at `position` in the structure's latest
    // list, if it has been made. Safe while the worker runs.
    const ObjectDigest* find(std::size_t position) const;

    struct State;

  private:
    explicit AheadDigests(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ostrel
