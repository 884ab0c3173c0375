// What a surgical save writes, decided before a byte is written: the objects
// (the newest generation of each number, less the removed ones), where their
// definitions lie in the source, the stream's number and the /Root, and the
// batches in which definitions are read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

// Object numbers of a surgical save stay below this, the cross-reference
// stream's included, so that the rows (one per number) stay a sane size.
inline constexpr std::uint64_t kLargestWrittenObjectNumber = 8'388'607;

// Definitions are read and written in batches of about this many bytes.
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;

struct PlannedObject {
    std::uint64_t number;
    std::uint64_t generation;
    std::uint64_t offset;
    std::uint64_t length;  // header through "endobj", as the scan found it
};

// A planned object seen from the source: where its definition lies, and its
// position in the plan.
struct SourceExtent {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t position;
};

struct SurgicalPlan {
    LargeVector<PlannedObject> objects;    // ascending number
    LargeVector<SourceExtent> file_order;  // the same objects, ascending offset
    std::uint64_t stream_number = 1;
    std::optional<ObjectRef> root;
};

// The plan for `document`. Fails, saying which object, when the output could
// not carry the document faithfully: an encrypted source, an object stream, a
// definition without "endobj" or overlapping another, a number or generation
// too large for a row, or a scan the source no longer matches.
Result<SurgicalPlan> plan_surgical(const PdfDocument& document);

// Planned objects first .. last-1 (in number order), with their definitions
// in file order, read and written together.
struct Batch {
    std::size_t first;
    std::size_t last;
    std::uint64_t size;  // each definition and a line feed
    std::span<const SourceExtent> file_order;
};

struct Batches {
    std::vector<Batch> batches;
    LargeVector<SourceExtent> extents;  // what the batches' file orders view, batch after batch
};

// Consecutive objects with about kBatchBytes of definitions, at least one each.
Batches batches_of(const SurgicalPlan& plan);

// "N G", as messages name an object.
std::string object_name(std::uint64_t number, std::uint64_t generation);

}  // namespace ostrel
