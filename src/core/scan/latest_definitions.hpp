// Where the most recent definition of each object identity lies, during a scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

// For each object identity, where its most recent definition so far lies in
// the scan's arena. Object numbers are small and dense in practice, so
// generation-0 objects are found through a table indexed by number
// (cache-friendly, no hashing); other identities, and numbers too large for
// the table, by hash.
class LatestDefinitions {
  public:
    static constexpr std::size_t kNone = SIZE_MAX;

    // `expected` (the number of definitions) bounds the table, so that a
    // hostile huge object number cannot make it huge.
    explicit LatestDefinitions(std::size_t expected)
        : table_limit_(std::max<std::size_t>(1024, 4 * expected)) {}

    // The slot for `ref`: kNone when the identity was not seen before.
    std::size_t& slot(ObjectRef ref) {
        if (ref.gen_num == 0 && ref.obj_num < table_limit_) {
            if (ref.obj_num >= by_number_.size()) {
                by_number_.resize(
                    std::min<std::size_t>(table_limit_,
                                          std::max(2 * by_number_.size(), ref.obj_num + 1)),
                    kNone);
            }
            return by_number_[ref.obj_num];
        }
        return others_.try_emplace(ref, kNone).first->second;
    }

    // The slot for `ref` when it has one in the table by number, else null.
    // Changes nothing: for fetching slots ahead of their use.
    const std::size_t* peek(ObjectRef ref) const {
        if (ref.gen_num != 0 || ref.obj_num >= by_number_.size()) return nullptr;
        return &by_number_[ref.obj_num];
    }

    // Every identity's latest definition, once each.
    template <class Visit>
    void for_each(Visit visit) const {
        for (std::size_t at : by_number_) {
            if (at != kNone) visit(at);
        }
        for (const auto& [ref, at] : others_) visit(at);
    }

  private:
    std::size_t table_limit_;
    LargeVector<std::size_t> by_number_;
    std::unordered_map<ObjectRef, std::size_t, ObjectRefHash> others_;
};

}  // namespace ostrel
