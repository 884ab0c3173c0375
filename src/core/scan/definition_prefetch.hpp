// A speed trick of the scan: asking for memory a scan will soon wait on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/model.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/latest_definitions.hpp"
#include "core/scan/occurrence_arena.hpp"

namespace ostrel {

// A definition is compared with the object's earlier one, found through a
// table by number and then in the arena: two waits on memory at random
// places. Asking for both a few headers ahead hides most of them; this only
// warms caches, so a header that does not start a line does no harm.
// Measured with bench/scan_bench (best of 10 runs, interleaved, with and
// without): 3-8 % of the scan of `many` (200,000 objects), within noise on
// `big` and the hostile shapes.
class DefinitionPrefetch {
  public:
    DefinitionPrefetch(const FileIndex& index, const LatestDefinitions& latest,
                       const OccurrenceArena& arena)
        : index_(index), latest_(latest), arena_(arena) {}

    // Called before the scan looks at header number `header`.
    void ahead_of(std::size_t header) const {
        const auto& headers = index_.headers();
        if (header + kTableAhead < headers.size()) {
            if (const std::size_t* slot = latest_.peek(likely_ref(headers[header + kTableAhead]))) {
                __builtin_prefetch(slot);
            }
        }
        if (header + kArenaAhead < headers.size()) {
            const std::size_t* slot = latest_.peek(likely_ref(headers[header + kArenaAhead]));
            if (slot != nullptr && *slot < arena_.occurrences.size())
                __builtin_prefetch(&arena_.occurrences[*slot]);
        }
    }

  private:
    static constexpr std::size_t kTableAhead = 16;
    static constexpr std::size_t kArenaAhead = 8;

    // The header's reference, or one the table never holds when a number does not fit.
    static ObjectRef likely_ref(const HeaderMatch& header) {
        if (header.obj.too_large || header.gen.too_large) return {UINT64_MAX, 1};
        return {header.obj.value, header.gen.value};
    }

    const FileIndex& index_;
    const LatestDefinitions& latest_;
    const OccurrenceArena& arena_;
};

}  // namespace ostrel
