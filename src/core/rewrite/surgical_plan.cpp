#include "core/rewrite/surgical_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "core/platform/file_io.hpp"
#include "core/rewrite/object_reader.hpp"
#include "core/rewrite/object_streams.hpp"
#include "core/rewrite/source_check.hpp"
#include "core/rewrite/stream_decoding.hpp"

namespace ostrel {
namespace {

// Definitions are copied whole, so they must not share bytes: one that runs into
// the next has no "endobj" of its own (and copying both would write the shared
// bytes twice, which on a hostile file grows without bound).
Status check_no_overlap(const SurgicalPlan& plan) {
    for (std::size_t i = 1; i < plan.file_order.size(); ++i) {
        if (plan.file_order[i].offset - plan.file_order[i - 1].offset <
            plan.file_order[i - 1].length) {
            const PlannedObject& earlier = plan.objects[plan.file_order[i - 1].position];
            const PlannedObject& later = plan.objects[plan.file_order[i].position];
            return Error("Object " + object_name(earlier.number, earlier.generation) +
                         " runs into object " + object_name(later.number, later.generation) +
                         ": it has no endobj of its own");
        }
    }
    return {};
}

// The catalog the stream names as /Root: the last revision's, else the most
// recent one a revision's trailer names (a revision whose cross-reference stream
// is long has its /Root out of the trailer's reach), else the document's only
// catalog object.
std::optional<ObjectRef> find_root(const PdfDocument& document) {
    for (auto revision = document.revisions.rbegin(); revision != document.revisions.rend();
         ++revision) {
        const TrailerValue* root = revision->trailer().find("Root");
        if (root != nullptr && std::holds_alternative<TrailerReference>(*root)) {
            return std::get<TrailerReference>(*root).id;
        }
    }
    std::optional<ObjectRef> catalog;
    for (const auto& [ref, occurrence] : document.objects) {
        if (occurrence->kind != ObjectKind::catalog) continue;
        if (catalog) return std::nullopt;
        catalog = ref;
    }
    return catalog;
}

// How many definitions ahead planning asks for the one it will need.
constexpr std::size_t kPrefetchAhead = 16;

// Decoded object streams are kept up to this many times their encoded size
// together (and within KeptStreams::kDefaultBound).
constexpr std::uint64_t kKeptExpansion = 32;

// An object packed in one of the object streams that count.
struct PackedCandidate {
    std::uint64_t number;
    std::size_t stream_definition;  // the stream's index into the structure's definitions
    std::uint64_t begin;
    std::uint64_t end;
};

// The latest candidate of a number: a definition of the file or a packed object.
struct Latest {
    std::uint64_t number;
    std::uint64_t generation;
    std::size_t definition;         // the definition, or the stream that packs the object
    const PackedCandidate* packed;  // null for a definition
    std::size_t position;           // a definition's place in the latest list
};

// The object streams that are the latest definition of their number, in file
// order: looked up from the streams, as most definitions are no stream.
std::vector<std::size_t> latest_object_streams(const FileStructure& structure) {
    const auto number_of = [&](std::size_t index) {
        return std::min(structure.definitions[index].number, kLargestWrittenObjectNumber);
    };
    std::vector<std::size_t> found;
    for (const ObjectStreamSource& stream : structure.object_streams) {
        const std::uint64_t number = number_of(stream.definition);
        const auto at = std::lower_bound(
            structure.latest.begin(), structure.latest.end(), number,
            [&](std::size_t index, std::uint64_t n) { return number_of(index) < n; });
        if (at != structure.latest.end() && *at == stream.definition)
            found.push_back(stream.definition);
    }
    return found;
}

// Without a recorded identity, a source cut short shows by a definition the
// scan found past its end.
Status check_scan_within(const PdfDocument& document, const FileHandle& file) {
    if (document.source) return {};
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return Error::from_errno(errno, document.path);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    for (const auto& [ref, occurrence] : document.objects) {
        if (occurrence->offset >= size) {
            return Error(
                "Object " + object_name(ref.obj_num, ref.gen_num) +
                " is not where the scan found it: the source changed since it was scanned");
        }
    }
    return {};
}

[[gnu::cold]] Error definition_error(const FileStructure& structure, std::size_t index) {
    const Definition& definition = structure.definitions[index];
    const std::string name = object_name(definition.number, definition.generation);
    if (definition.shape == DefinitionShape::runs_into_next &&
        index + 1 < structure.definitions.size()) {
        const Definition& next = structure.definitions[index + 1];
        return Error("Object " + name + " runs into object " +
                     object_name(next.number, next.generation) + ": it has no endobj of its own");
    }
    return Error("Object " + name + " has no endobj");
}

// Out of line, as definition_error: planning an object is a short loop body.
[[gnu::cold]] Error generation_error(std::uint64_t number, std::uint64_t generation) {
    return Error("Object " + std::to_string(number) + " has generation " +
                 std::to_string(generation) + ", above the 65535 a cross-reference row can hold");
}

}  // namespace

std::string object_name(std::uint64_t number, std::uint64_t generation) {
    return std::to_string(number) + " " + std::to_string(generation);
}

Result<SurgicalPlan> plan_surgical(const PdfDocument& document, std::stop_token stop,
                                   AheadDigests* ahead) {
    Result<FileHandle> file = open_for_reading(document.path);
    if (!file) return std::move(file).error();
    if (Status same = check_source_unchanged(document, *file); !same) return same.error();
    if (Status within = check_scan_within(document, *file); !within) return within.error();
    SurgicalPlan plan;
    // The scan's view holds for the file as long as the file keeps the identity it
    // recorded, which was checked above; bytes scanned without one are read afresh.
    if (document.structure && document.source) {
        plan.structure = document.structure;
    } else {
        Result<FileStructure> read = read_file_structure(document.path, stop);
        if (!read) return std::move(read).error();
        plan.structure = std::make_shared<const FileStructure>(std::move(read).value());
    }
    const FileStructure& structure = *plan.structure;
    const LargeVector<Definition>& definitions = structure.definitions;
    std::uint64_t file_size = 0;
    for (const Revision& revision : document.revisions)
        file_size = std::max(file_size, revision.end_offset);
    plan.decoding_budget = std::max<std::uint64_t>(64 * file_size, std::uint64_t{64} << 20);

    // The latest definition of each number, and so the object streams that count.
    const LargeVector<std::size_t>& latest = structure.latest;
    const std::vector<std::size_t> latest_streams = latest_object_streams(structure);
    LargeVector<PackedCandidate> packed;
    if (!latest_streams.empty()) {
        if (structure.trailer.encrypt) {
            const Definition& first = definitions[latest_streams.front()];
            return Error("Object stream " + object_name(first.number, first.generation) +
                         " is encrypted: a surgical save cannot unpack it");
        }
        ObjectStreamUnpacker unpacker(*file, plan.decoding_budget);
        // The kept memory is sized for what the streams usually expand to, so
        // that a file of a few small streams takes no more than it needs.
        std::uint64_t encoded = 0;
        for (std::size_t index : latest_streams) {
            encoded = std::min(
                KeptStreams::kDefaultBound,
                encoded + structure.object_streams[definitions[index].object_stream].data_length);
        }
        plan.kept_streams =
            KeptStreams(std::min(KeptStreams::kDefaultBound, kKeptExpansion * encoded));
        // Streams are decoded whole and kept for the writing while they fit,
        // on two threads; past the first that does not, only their indexes are
        // decoded.
        WholeStreamDecoding decoding(*file, structure, latest_streams, plan.kept_streams, stop);
        bool keeping = true;
        for (std::size_t k = 0; k < latest_streams.size(); ++k) {
            if (stop.stop_requested()) return Error::cancelled();
            const std::size_t index = latest_streams[k];
            const Definition& holder = definitions[index];
            const ObjectStreamSource& source = structure.object_streams[holder.object_stream];
            std::optional<WholeStream> decoded = decoding.take(k);
            if (stop.stop_requested()) return Error::cancelled();
            Result<std::vector<PackedObject>> objects = std::vector<PackedObject>{};
            if (decoded) {
                // The decoding reserved its room in the kept memory.
                unpacker.charge(decoded->data.size());
                plan.kept_streams.keep_reserved(holder.object_stream, decoded->data);
                objects = std::move(decoded->objects);
            } else {
                // One libdeflate did not take whole, or that did not fit: the
                // decoding takes no more, the kept memory is this thread's.
                std::optional<std::string> whole;
                if (keeping) {
                    whole = unpacker.decoded_within(source, holder, plan.kept_streams.room());
                    keeping = whole.has_value();
                }
                objects =
                    whole ? read_index(source, holder, *whole) : unpacker.index(source, holder);
                if (whole) plan.kept_streams.keep(holder.object_stream, *whole);
            }
            if (!objects) return std::move(objects).error();
            for (const PackedObject& object : *objects)
                packed.push_back({object.number, index, object.begin, object.end});
        }
    }
    // The rest of the planning keeps one thread busy: the other digests, from
    // the file checked to be the one scanned (without a recorded identity, the
    // writing's own reading is the only one its digests may come from).
    if (ahead && document.source) *ahead = AheadDigests::start(*file, plan.structure);
    // Packed objects lie in file order (by stream, then in the order of its
    // index), so the latest of a number is its last.
    const LargeVector<std::size_t> latest_packed = latest_by_number(
        packed.size(),
        [&](std::size_t i) { return std::pair(packed[i].number, std::uint64_t{0}); });

    std::uint64_t highest =
        structure.trailer.largest_size > 0 ? structure.trailer.largest_size - 1 : 0;
    if (!document.objects.empty())
        highest = std::max(highest, std::prev(document.objects.end())->first.obj_num);
    // The latest tables end with the highest number, unless numbers past the
    // largest written one share their last entry: then all are looked at, to
    // name the highest.
    const auto highest_of = [&](const auto& items, const LargeVector<std::size_t>& latest_items) {
        if (latest_items.empty()) return std::uint64_t{0};
        const std::uint64_t last = items[latest_items.back()].number;
        if (last < kLargestWrittenObjectNumber) return last;
        std::uint64_t found = 0;
        for (const auto& item : items) found = std::max(found, item.number);
        return found;
    };
    highest =
        std::max({highest, highest_of(definitions, latest), highest_of(packed, latest_packed)});
    if (highest >= kLargestWrittenObjectNumber) {
        return Error("Object number " + std::to_string(highest) + " is too large to rewrite");
    }
    plan.stream_number = highest + 1;
    plan.root = structure.trailer.root ? structure.trailer.root : find_root(document);

    std::vector<ObjectRef> removed = document.removed_objects;
    std::sort(removed.begin(), removed.end());
    const auto is_removed = [&](const ObjectRef& ref) {
        return std::binary_search(removed.begin(), removed.end(), ref);
    };
    if (plan.root && is_removed(*plan.root)) {
        return Error("Object " + object_name(plan.root->obj_num, plan.root->gen_num) +
                     " is the document's /Root: a surgical save cannot remove it");
    }

    Status failure;
    // Where each definition of the file goes in the plan, if it does.
    constexpr std::size_t kNotPlanned = SIZE_MAX;
    LargeVector<std::size_t> planned_at(definitions.size(), kNotPlanned);
    const auto plan_latest = [&](const Latest& c) {
        // Number 0 is left out: row 0 heads the free list.
        if (!failure || c.number == 0 || (!removed.empty() && is_removed({c.number, c.generation})))
            return;
        const Definition& d = definitions[c.definition];
        if (!c.packed) {
            // Object streams are unpacked and cross-reference streams rewritten.
            if (d.role != DefinitionRole::plain) return;
            if (d.shape != DefinitionShape::whole) {
                failure = definition_error(structure, c.definition);
                return;
            }
        }
        if (c.generation > kLargestGeneration) {
            failure = generation_error(c.number, c.generation);
            return;
        }
        if (!c.packed) {
            planned_at[c.definition] = plan.objects.size();
            plan.objects.push_back({c.number, c.generation, d.offset, d.length, 0,
                                    static_cast<std::uint32_t>(c.position), 0});
        } else {
            // Until the stream is decoded, its bytes as far as the index tells.
            const PackedCandidate& object = *c.packed;
            const std::uint64_t estimate =
                object.end == UINT64_MAX ? 64 : object.end - std::min(object.end, object.begin);
            plan.objects.push_back({c.number, 0, object.begin, estimate + 32, d.object_stream + 1,
                                    PlannedObject::kNotLatest, object.end});
        }
    };
    // The latest definition and the latest packed object of each number, merged:
    // a packed object counts where its stream is, with generation 0.
    plan.objects.reserve(definitions.size() + packed.size());
    std::size_t next_packed = 0;
    const auto packed_latest_before = [&](std::uint64_t number) {
        // Plans the numbers below `number` that only packed objects have; returns
        // the latest packed object of `number` itself, if any.
        const PackedCandidate* found = nullptr;
        for (; next_packed < latest_packed.size(); ++next_packed) {
            const PackedCandidate& object = packed[latest_packed[next_packed]];
            const std::uint64_t packed_number =
                std::min(object.number, kLargestWrittenObjectNumber);
            if (packed_number > number) break;
            if (packed_number < number) {
                plan_latest({object.number, 0, object.stream_definition, &object, 0});
            } else {
                found = &object;
            }
        }
        return found;
    };
    for (std::size_t i = 0; i < latest.size(); ++i) {
        // Definitions by number lie all over the file's list: fetched ahead.
        if (i + kPrefetchAhead < latest.size()) {
            const std::size_t ahead = latest[i + kPrefetchAhead];
            // A definition may straddle two cache lines.
            const char* definition = reinterpret_cast<const char*>(&definitions[ahead]);
            __builtin_prefetch(definition);
            __builtin_prefetch(definition + sizeof(Definition) - 1);
            __builtin_prefetch(&planned_at[ahead], 1);
        }
        const std::size_t index = latest[i];
        const Definition& d = definitions[index];
        const PackedCandidate* object =
            packed_latest_before(std::min(d.number, kLargestWrittenObjectNumber));
        // The definition wins with a higher generation or a later place in the file.
        if (object && d.generation == 0 && index < object->stream_definition + 1) {
            plan_latest({object->number, 0, object->stream_definition, object, 0});
        } else {
            plan_latest({d.number, d.generation, index, nullptr, i});
        }
    }
    packed_latest_before(UINT64_MAX);
    if (!failure) return failure.error();
    if (plan.root) {
        const auto holder =
            std::lower_bound(plan.objects.begin(), plan.objects.end(), plan.root->obj_num,
                             [](const PlannedObject& object, std::uint64_t number) {
                                 return object.number < number;
                             });
        if (holder == plan.objects.end() || holder->number != plan.root->obj_num) {
            return Error(
                "Object " + object_name(plan.root->obj_num, plan.root->gen_num) +
                ", the document's /Root, is not in the file: the output would have no catalog");
        }
    }
    // Definitions lie in file order, so their planned ones come out by offset
    // (planned as they are: where they lie is what the plan copies).
    plan.file_order.reserve(plan.objects.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (planned_at[i] == kNotPlanned) continue;
        plan.file_order.push_back({definitions[i].offset, definitions[i].length, planned_at[i]});
    }
    if (Status separate = check_no_overlap(plan); !separate) return separate.error();
    return plan;
}

// Consecutive objects with about kBatchBytes of definitions, at least one each.
Batches batches_of(const SurgicalPlan& plan) {
    Batches result;
    std::vector<Batch>& batches = result.batches;
    // The batch of each planned object.
    LargeVector<std::uint32_t> batch_of(plan.objects.size());
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        const std::uint64_t size = plan.objects[i].length + 1;
        if (batches.empty() || size > kBatchBytes - std::min(kBatchBytes, batches.back().size)) {
            batches.push_back({i, i, 0, {}});
        }
        batches.back().last = i + 1;
        batches.back().size += size;
        batch_of[i] = static_cast<std::uint32_t>(batches.size() - 1);
    }
    // Each batch's definitions from the file go, in file order, where the
    // batch's share of the extents begins.
    std::vector<std::size_t> begins(batches.size() + 1, 0);
    for (const SourceExtent& extent : plan.file_order) ++begins[batch_of[extent.position] + 1];
    for (std::size_t b = 0; b < batches.size(); ++b) begins[b + 1] += begins[b];
    std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
    result.extents.resize(plan.file_order.size());
    for (const SourceExtent& extent : plan.file_order) {
        result.extents[next[batch_of[extent.position]]++] = extent;
    }
    for (std::size_t b = 0; b < batches.size(); ++b) {
        batches[b].file_order = std::span<const SourceExtent>(result.extents)
                                    .subspan(begins[b], begins[b + 1] - begins[b]);
    }
    return result;
}

}  // namespace ostrel
