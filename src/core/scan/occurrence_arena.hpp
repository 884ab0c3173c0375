// Where a scan keeps the definitions it finds and the texts they point at.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

// Every definition a scan finds, and the texts they point at. Handles to the
// occurrences share ownership of all of it.
struct OccurrenceArena {
    LargeVector<ObjectOccurrence> occurrences;  // in file order; never grows past its reserve
    std::deque<std::string> texts;              // one copy of each distinct text; never moves
};

// Interns texts into an arena, so equal texts share one pointer.
class TextPool {
  public:
    explicit TextPool(OccurrenceArena& arena) : arena_(arena) {}

    SharedText intern(std::string_view text) {
        auto it = index_.find(text);
        if (it != index_.end()) return it->second;
        const std::string& kept = arena_.texts.emplace_back(text);
        index_.emplace(kept, &kept);
        return &kept;
    }

  private:
    OccurrenceArena& arena_;
    std::unordered_map<std::string_view, SharedText> index_;
};

}  // namespace ostrel
