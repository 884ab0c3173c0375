#include "core/rewrite/surgical_plan.hpp"

#include <algorithm>
#include <iterator>

#include "core/rewrite/object_reader.hpp"
#include "core/rewrite/radix_sort.hpp"

namespace ostrel {
namespace {

constexpr std::uint64_t kLargestGeneration = 65535;

// The length of a definition as the scan found it: header, body, "endobj".
std::optional<std::uint64_t> scanned_length(const ObjectOccurrence& occurrence) {
    const std::uint64_t keyword = kEndObjKeyword.size();
    if (occurrence.body_offset < occurrence.offset) return std::nullopt;
    const std::uint64_t before_body = occurrence.body_offset - occurrence.offset;
    if (occurrence.body_size > UINT64_MAX - keyword - before_body) return std::nullopt;
    return before_body + occurrence.body_size + keyword;
}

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

// Whether the scan found the "endobj" that closes a definition: it did unless
// the body runs to the end of the definition's revision.
bool scan_found_endobj(const PdfDocument& document, const ObjectOccurrence& place) {
    const auto after =
        std::upper_bound(document.revisions.begin(), document.revisions.end(), place.offset,
                         [](std::uint64_t offset, const Revision& revision) {
                             return offset < revision.start_offset;
                         });
    if (after == document.revisions.begin()) return true;
    const Revision& revision = *std::prev(after);
    if (place.offset >= revision.end_offset) return true;  // in no revision: the read decides
    return place.body_offset + place.body_size < revision.end_offset;
}

}  // namespace

std::string object_name(std::uint64_t number, std::uint64_t generation) {
    return std::to_string(number) + " " + std::to_string(generation);
}

Result<SurgicalPlan> plan_surgical(const PdfDocument& document) {
    // The copied objects would stay encrypted, but the output could not say how.
    for (const Revision& revision : document.revisions) {
        if (revision.trailer().find("Encrypt") != nullptr) {
            return Error(
                "The source is encrypted: a surgical save cannot carry its encryption over");
        }
    }
    // The map is sorted by number, then generation: its last entry has the
    // highest number, and the last entry of each number its highest generation.
    const ObjectMap& objects = document.objects;
    const std::uint64_t highest = objects.empty() ? 0 : std::prev(objects.end())->first.obj_num;
    if (highest >= kLargestWrittenObjectNumber) {
        return Error("Object number " + std::to_string(highest) + " is too large to rewrite");
    }
    std::vector<ObjectRef> removed = document.removed_objects;
    std::sort(removed.begin(), removed.end());
    auto next_removed = removed.begin();
    const auto is_removed = [&](const ObjectRef& ref) {
        while (next_removed != removed.end() && *next_removed < ref) ++next_removed;
        return next_removed != removed.end() && *next_removed == ref;
    };

    SurgicalPlan plan;
    plan.stream_number = highest + 1;
    plan.objects.reserve(objects.size());
    const auto entries = objects.begin();
    const std::size_t count = objects.size();
    for (std::size_t i = 0; i < count; ++i) {
        objects.prefetch(i + ObjectMap::kPrefetchDistance);
        const ObjectRef ref = entries[i].first;
        // Number 0 is left out: row 0 heads the free list.
        if (ref.obj_num == 0) continue;
        if (i + 1 < count && entries[i + 1].first.obj_num == ref.obj_num) continue;
        if (is_removed(ref)) continue;
        const ObjectOccurrence& place = *entries[i].second;
        const std::optional<std::uint64_t> length = scanned_length(place);
        if (!length) {
            return Error(
                ErrorKind::source_changed,
                "Object " + object_name(ref.obj_num, ref.gen_num) +
                    " is not where the scan found it: the source changed since it was scanned");
        }
        // Rows can only point at whole definitions, so the objects packed in an
        // object stream would be lost.
        if (place.kind == ObjectKind::object_stream) {
            return Error(
                "Object " + object_name(ref.obj_num, ref.gen_num) +
                " is an object stream: a surgical save cannot carry the objects packed in it");
        }
        if (!scan_found_endobj(document, place)) {
            return Error("Object " + object_name(ref.obj_num, ref.gen_num) + " has no endobj");
        }
        if (ref.gen_num > kLargestGeneration) {
            return Error("Object " + std::to_string(ref.obj_num) + " has generation " +
                         std::to_string(ref.gen_num) +
                         ", above the 65535 a cross-reference row can hold");
        }
        plan.objects.push_back({ref.obj_num, ref.gen_num, place.offset, *length});
    }
    plan.file_order.reserve(plan.objects.size());
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        plan.file_order.push_back({plan.objects[i].offset, plan.objects[i].length, i});
    }
    sort_by_key(plan.file_order, [](const SourceExtent& extent) { return extent.offset; });
    if (Status separate = check_no_overlap(plan); !separate) return separate.error();
    plan.root = find_root(document);
    return plan;
}

// Consecutive objects with about kBatchBytes of definitions, at least one each.
Batches batches_of(const SurgicalPlan& plan) {
    Batches result;
    std::vector<Batch>& batches = result.batches;
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        const std::uint64_t size = plan.objects[i].length + 1;
        if (batches.empty() || size > kBatchBytes - std::min(kBatchBytes, batches.back().size)) {
            batches.push_back({i, i, 0, {}});
        }
        batches.back().last = i + 1;
        batches.back().size += size;
    }
    // Each batch's definitions go, in file order, where the batch's share of
    // the extents begins.
    std::vector<std::size_t> next(batches.size());
    for (std::size_t b = 1; b < batches.size(); ++b) next[b] = batches[b - 1].last;
    result.extents.resize(plan.file_order.size());
    for (const SourceExtent& extent : plan.file_order) {
        const auto holding = std::upper_bound(
            batches.begin(), batches.end(), extent.position,
            [](std::size_t position, const Batch& batch) { return position < batch.first; });
        result.extents[next[static_cast<std::size_t>(holding - batches.begin()) - 1]++] = extent;
    }
    for (Batch& batch : batches) {
        batch.file_order = std::span<const SourceExtent>(result.extents)
                               .subspan(batch.first, batch.last - batch.first);
    }
    return result;
}

}  // namespace ostrel
