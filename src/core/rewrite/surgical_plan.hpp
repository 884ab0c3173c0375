// What a surgical save writes, decided before a byte is written: the objects
// (the newest generation of each number, less the removed ones), where their
// definitions lie in the source, the stream's number and the /Root, and the
// batches in which definitions are read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/platform/large_allocator.hpp"
#include "core/rewrite/ahead_digests.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/rewrite/identity_order.hpp"
#include "core/rewrite/object_streams.hpp"

namespace ostrel {

// Definitions are read and written in batches of about this many bytes.
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;

// An object as it will be written: a definition copied from the file, or a
// packed object written as a plain definition.
struct PlannedObject {
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    // From the file: where the definition starts. Packed: where its bytes
    // start in the decoded object stream.
    std::uint64_t offset = 0;
    // Header through "endobj" as written. Packed: an estimate until the
    // stream is decoded while writing, then the written length.
    std::uint64_t length = 0;
    // Packed: the object stream (index into the structure's) plus one; 0 for
    // a definition in the file.
    std::uint32_t packed_in = 0;
    // From the file: its definition's place in the structure's latest list
    // (ahead_digests.hpp); kNotLatest for a packed object.
    std::uint32_t latest_position = kNotLatest;
    std::uint64_t packed_end = 0;  // as PackedObject::end

    static constexpr std::uint32_t kNotLatest = UINT32_MAX;
};
static_assert(sizeof(PlannedObject) == 48, "a planned object per object written");

// A planned object seen from the source: where its definition lies, and its
// position in the plan.
struct SourceExtent {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t position;
};

struct SurgicalPlan {
    LargeVector<PlannedObject> objects;    // ascending number
    LargeVector<SourceExtent> file_order;  // the objects from the file, ascending offset
    std::uint64_t stream_number = 1;
    std::optional<ObjectRef> root;
    std::shared_ptr<const FileStructure> structure;  // what the objects were chosen from
    std::uint64_t decoding_budget = 0;               // decoded bytes the save may unpack
    KeptStreams kept_streams;  // object streams decoded while planning, for the writing
};

// The plan for `document`, from the structure of its source file: the one
// its scan kept, else one read from the file now. Fails,
// saying which object, when the output could not carry the document
// faithfully: a definition without "endobj" of its own, an object stream
// that cannot be unpacked, a number or generation too large for a row, a
// /Root that is missing or chosen for removal, or a source that no longer
// matches the scan.
// With `ahead`, digesting the latest definitions is started there once the
// object streams are decoded, from the structure the plan is made from.
Result<SurgicalPlan> plan_surgical(const PdfDocument& document, std::stop_token stop = {},
                                   AheadDigests* ahead = nullptr);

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
