// The cross-reference stream that ends a surgical save's output: its object,
// with one uncompressed row per object number, and the file's tail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/rewrite/surgical_plan.hpp"

namespace ostrel {

// Where bytes go, in order.
class ByteOutput {
  public:
    virtual ~ByteOutput() = default;
    virtual Status write(std::string_view bytes) = 0;
};

struct CrossReferenceLayout {
    std::uint64_t stream_number = 0;        // its own number: rows 0 to it
    std::uint64_t stream_offset = 0;        // where its object starts
    std::uint64_t first_object_offset = 0;  // where the first planned object starts
    std::string trailer_entries;            // carried over, each with a space before it
};

// Bytes an offset takes in a row when the largest is `largest_offset`: the
// customary 4 while it fits, more once it does not.
unsigned offset_width(std::uint64_t largest_offset);

// Writes the stream's object and the file's tail ("startxref", its offset,
// "%%EOF") for `objects` (ascending number, below the stream's), written one
// after another from the first object's offset on, each followed by a line
// feed. Row 0 heads the free list (type 0, generation 65535); an object's row
// is type 1 with its offset and generation, the stream's own row likewise;
// any other number gets a free row (type 0, offset 0, generation 0). Every
// offset takes offset_width(stream offset) bytes, as /W says. Failure: the
// output's.
Status write_cross_reference(ByteOutput& output, std::span<const PlannedObject> objects,
                             const CrossReferenceLayout& layout);

}  // namespace ostrel
