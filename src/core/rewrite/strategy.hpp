// Removal strategies: named rules that pick objects of a scanned document to
// leave out when it is rewritten. Picking changes nothing; the caller decides
// what to remove.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"

namespace ostrel {

// One rule, judging objects one by one from their definitions as read from the
// source (ObjectReader). An instance serves one run and may keep state across
// the objects of that run.
class RemovalStrategy {
  public:
    virtual ~RemovalStrategy() = default;
    // `definition` holds the source's bytes from `offset` on, as read for one object.
    virtual bool should_remove(std::uint64_t offset, std::string_view definition) = 0;
};

// The fixed registry, by exact name: "acrobat" (never selects anything) and
// "samsung" (selects definitions that contain "/InkList", the key that carries
// the strokes of an ink annotation). Null for any other name.
std::unique_ptr<RemovalStrategy> make_strategy(std::string_view name);

// Runs the named strategies over every object of `snapshot`, asking them in the
// order given until one selects the object, and returns the selected references,
// each once, in no promised order. Every name is checked before any object is
// read: an unknown one fails with "Unknown strategy: {name}". An object whose
// definition cannot be read (the source was deleted, say) is not selected; that
// is no failure. Stops with Error::cancelled() between objects once `stop` is
// requested. The document is not changed.
Result<std::vector<ObjectRef>> apply_strategy(const PdfDocument& snapshot,
                                              const std::vector<std::string>& names,
                                              std::stop_token stop = {});

}  // namespace ostrel
