#include "core/writer.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "core/object_reader.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
constexpr std::uint64_t kLargestGeneration = 65535;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

std::string object_name(std::uint64_t number, std::uint64_t generation) {
    return std::to_string(number) + " " + std::to_string(generation);
}

// Collects small pieces so that each costs no system call of its own.
class BufferedOutput {
  public:
    explicit BufferedOutput(AtomicOutputFile file) : file_(std::move(file)) {
        buffer_.reserve(kOutputBuffer);
    }

    Status write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kOutputBuffer) {
            if (Status flushed = flush(); !flushed) return flushed;
            if (bytes.size() >= kOutputBuffer) return file_.write(bytes);
        }
        buffer_.append(bytes);
        return {};
    }

    std::uint64_t position() const { return file_.bytes_written() + buffer_.size(); }

    Status commit() {
        if (Status flushed = flush(); !flushed) return flushed;
        return file_.commit();
    }

  private:
    Status flush() {
        Status status = file_.write(buffer_);
        buffer_.clear();
        return status;
    }

    AtomicOutputFile file_;
    std::string buffer_;
};

// ---- Truncation mode ----

Result<IntegrityManifest> save_truncated(const PdfDocument& snapshot, const std::string& path,
                                         std::stop_token stop) {
    Result<FileHandle> source = open_for_reading(snapshot.path);
    if (!source) return std::move(source).error();
    // A scan always yields a revision; without one the whole file is copied.
    const bool whole_file = snapshot.revisions.empty();
    const std::uint64_t cut = whole_file ? UINT64_MAX : snapshot.revisions.back().end_offset;
    if (stop.stop_requested()) return Error::cancelled();
    Result<AtomicOutputFile> output = AtomicOutputFile::create(path);
    if (!output) return std::move(output).error();

    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    std::uint64_t copied = 0;
    while (copied < cut) {
        if (stop.stop_requested()) return Error::cancelled();
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, cut - copied));
        Result<std::size_t> got = read_at(*source, copied, chunk.get(), want);
        if (!got) return std::move(got).error();
        if (Status written = output->write({chunk.get(), *got}); !written) return written.error();
        copied += *got;
        if (*got < want) {
            if (whole_file) break;
            return Error(
                "The source is shorter than its last revision: it changed since it was scanned");
        }
    }
    if (stop.stop_requested()) return Error::cancelled();
    if (Status committed = output->commit(); !committed) return committed.error();
    return truncation_manifest();
}

// ---- Surgical mode ----

// Definitions are read and written in batches of about this many bytes.
constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;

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
    std::vector<PlannedObject> objects;    // ascending number
    std::vector<SourceExtent> file_order;  // the same objects, ascending offset
    std::uint64_t stream_number = 1;
    std::optional<ObjectRef> root;
};

// The length of a definition as the scan found it: header, body, "endobj".
std::optional<std::uint64_t> scanned_length(const ObjectPlace& place) {
    const std::uint64_t keyword = kEndObjKeyword.size();
    if (place.body_offset < place.offset) return std::nullopt;
    const std::uint64_t before_body = place.body_offset - place.offset;
    if (place.body_size > UINT64_MAX - keyword - before_body) return std::nullopt;
    return before_body + place.body_size + keyword;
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
        if (*occurrence->kind != "catalog") continue;
        if (catalog) return std::nullopt;
        catalog = ref;
    }
    return catalog;
}

// Whether the scan found the "endobj" that closes a definition: it did unless
// the body runs to the end of the definition's revision.
bool scan_found_endobj(const PdfDocument& document, const ObjectPlace& place) {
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

Result<SurgicalPlan> plan_surgical(const PdfDocument& document) {
    // The copied objects would stay encrypted, but the output could not say how.
    for (const Revision& revision : document.revisions) {
        if (revision.trailer().find("Encrypt") != nullptr) {
            return Error(
                "The source is encrypted: a surgical save cannot carry its encryption over");
        }
    }
    const std::vector<ObjectPlace> places = object_places(document);
    std::uint64_t highest = 0;
    for (const ObjectPlace& place : places) highest = std::max(highest, place.ref.obj_num);
    if (highest >= kLargestWrittenObjectNumber) {
        return Error("Object number " + std::to_string(highest) + " is too large to rewrite");
    }
    // For each number, the place of its highest generation.
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<std::size_t> newest(static_cast<std::size_t>(highest) + 1, kNone);
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::size_t& slot = newest[static_cast<std::size_t>(places[i].ref.obj_num)];
        if (slot == kNone || places[slot].ref.gen_num < places[i].ref.gen_num) slot = i;
    }
    const std::unordered_set<ObjectRef, ObjectRefHash> removed(document.removed_objects.begin(),
                                                               document.removed_objects.end());

    SurgicalPlan plan;
    plan.stream_number = highest + 1;
    // Number 0 is left out: row 0 heads the free list.
    for (std::size_t number = 1; number < newest.size(); ++number) {
        if (newest[number] == kNone) continue;
        const ObjectPlace& place = places[newest[number]];
        if (removed.contains(place.ref)) continue;
        const std::optional<std::uint64_t> length = scanned_length(place);
        if (!length) {
            return Error(
                "Object " + object_name(number, place.ref.gen_num) +
                " is not where the scan found it: the source changed since it was scanned");
        }
        // Rows can only point at whole definitions, so the objects packed in an
        // object stream would be lost.
        if (place.kind == "objstm") {
            return Error(
                "Object " + object_name(number, place.ref.gen_num) +
                " is an object stream: a surgical save cannot carry the objects packed in it");
        }
        if (!scan_found_endobj(document, place)) {
            return Error("Object " + object_name(number, place.ref.gen_num) + " has no endobj");
        }
        if (place.ref.gen_num > kLargestGeneration) {
            return Error("Object " + std::to_string(number) + " has generation " +
                         std::to_string(place.ref.gen_num) +
                         ", above the 65535 a cross-reference row can hold");
        }
        plan.objects.push_back({place.ref.obj_num, place.ref.gen_num, place.offset, *length});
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

// Planned objects first .. last-1 (in number order), with their definitions
// in file order, read and written together.
struct Batch {
    std::size_t first;
    std::size_t last;
    std::uint64_t size;  // each definition and a line feed
    std::vector<SourceExtent> file_order;
};

// Consecutive objects with about kBatchBytes of definitions, at least one each.
std::vector<Batch> batches_of(const SurgicalPlan& plan) {
    std::vector<Batch> batches;
    std::vector<std::size_t> batch_of(plan.objects.size());
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        const std::uint64_t size = plan.objects[i].length + 1;
        if (batches.empty() || size > kBatchBytes - std::min(kBatchBytes, batches.back().size)) {
            batches.push_back({i, i, 0, {}});
        }
        batches.back().last = i + 1;
        batches.back().size += size;
        batch_of[i] = batches.size() - 1;
    }
    for (const SourceExtent& extent : plan.file_order) {
        batches[batch_of[extent.position]].file_order.push_back(extent);
    }
    return batches;
}

// Reads a batch's definitions and lays them out as they are written: each one
// followed by a line feed, in number order. Fails when one is no longer what
// the scan found: all of it, ending with "endobj".
Result<std::string_view> read_batch(ObjectReader& reader, const SurgicalPlan& plan,
                                    const Batch& batch, std::vector<char>& buffer) {
    if (buffer.size() < batch.size) buffer.resize(static_cast<std::size_t>(batch.size));
    std::vector<std::uint64_t> start(batch.last - batch.first);
    std::uint64_t position = 0;
    for (std::size_t i = batch.first; i < batch.last; ++i) {
        start[i - batch.first] = position;
        position += plan.objects[i].length;
        buffer[position++] = '\n';
    }
    std::vector<ObjectReader::RangeRead> reads;
    reads.reserve(batch.file_order.size());
    for (const SourceExtent& extent : batch.file_order) {
        reads.push_back({extent.offset, extent.length,
                         buffer.data() + start[extent.position - batch.first], 0});
    }
    if (Status status = reader.read_ranges(reads); !status) return status.error();
    for (const ObjectReader::RangeRead& read : reads) {
        const std::string_view bytes(read.destination, static_cast<std::size_t>(read.obtained));
        if (read.obtained != read.length || !bytes.ends_with(kEndObjKeyword)) {
            const PlannedObject& object =
                plan.objects[batch.file_order[&read - reads.data()].position];
            return Error(
                "Object " + object_name(object.number, object.generation) +
                " is not where the scan found it: the source changed since it was scanned");
        }
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(batch.size));
}

// Bytes needed for the largest offset; at least the customary 4.
unsigned offset_width(std::uint64_t largest_offset) {
    unsigned width = 4;
    while (width < 8 && (largest_offset >> (8 * width)) != 0) ++width;
    return width;
}

void append_row(std::string& out, std::uint8_t type, std::uint64_t offset, unsigned width,
                std::uint16_t generation) {
    out.push_back(static_cast<char>(type));
    for (unsigned byte = width; byte-- > 0;)
        out.push_back(static_cast<char>((offset >> (8 * byte)) & 0xFF));
    out.push_back(static_cast<char>(generation >> 8));
    out.push_back(static_cast<char>(generation & 0xFF));
}

// The cross-reference stream, its object and the file's tail. `offsets` holds
// the start of each planned object, in plan order.
Status write_cross_reference(BufferedOutput& output, const SurgicalPlan& plan,
                             const std::vector<std::uint64_t>& offsets) {
    const std::uint64_t stream_offset = output.position();
    const std::uint64_t rows = plan.stream_number + 1;
    const unsigned width = offset_width(stream_offset);
    const std::uint64_t row_size = 1 + width + 2;

    std::string header = std::to_string(plan.stream_number) + " 0 obj\n<< /Type /XRef /Size " +
                         std::to_string(rows) + " /W [1 " + std::to_string(width) + " 2] /Length " +
                         std::to_string(rows * row_size);
    if (plan.root) header += " /Root " + object_name(plan.root->obj_num, plan.root->gen_num) + " R";
    header += " >>\nstream\n";
    if (Status status = output.write(header); !status) return status;

    std::string data;
    std::size_t next = 0;  // the next planned object, whose number is the next in use
    for (std::uint64_t number = 0; number < rows; ++number) {
        if (number == 0) {
            append_row(data, 0, 0, width, 65535);
        } else if (number == plan.stream_number) {
            append_row(data, 1, stream_offset, width, 0);
        } else if (next < plan.objects.size() && plan.objects[next].number == number) {
            append_row(data, 1, offsets[next], width,
                       static_cast<std::uint16_t>(plan.objects[next].generation));
            ++next;
        } else {
            append_row(data, 0, 0, width, 0);
        }
        if (data.size() >= kOutputBuffer) {
            if (Status status = output.write(data); !status) return status;
            data.clear();
        }
    }
    data += "\nendstream\nendobj\nstartxref\n" + std::to_string(stream_offset) + "\n%%EOF\n";
    return output.write(data);
}

Result<IntegrityManifest> save_surgical(const PdfDocument& snapshot, const std::string& path,
                                        std::stop_token stop) {
    Result<SurgicalPlan> plan = plan_surgical(snapshot);
    if (!plan) return std::move(plan).error();
    Result<ObjectReader> reader = ObjectReader::open(snapshot.path);
    if (!reader) return std::move(reader).error();
    if (stop.stop_requested()) return Error::cancelled();
    Result<AtomicOutputFile> file = AtomicOutputFile::create(path);
    if (!file) return std::move(file).error();
    BufferedOutput output(std::move(file).value());
    if (Status status = output.write(kHeader); !status) return status.error();

    std::vector<char> buffer;
    ManifestBuilder manifest;
    std::vector<std::uint64_t> offsets;  // where each planned object starts in the output
    offsets.reserve(plan->objects.size());
    for (const Batch& batch : batches_of(*plan)) {
        if (stop.stop_requested()) return Error::cancelled();
        Result<std::string_view> bytes = read_batch(*reader, *plan, batch, buffer);
        if (!bytes) return std::move(bytes).error();
        const std::uint64_t batch_start = output.position();
        std::uint64_t position = 0;
        for (std::size_t i = batch.first; i < batch.last; ++i) {
            const std::string_view definition = bytes->substr(position, plan->objects[i].length);
            Result<ObjectDigest> digest = object_digest(definition);
            if (!digest) return std::move(digest).error();
            offsets.push_back(batch_start + position);
            manifest.add(plan->objects[i].number, std::move(digest).value());
            position += definition.size() + 1;
        }
        if (Status status = output.write(*bytes); !status) return status.error();
    }
    if (stop.stop_requested()) return Error::cancelled();
    if (Status status = write_cross_reference(output, *plan, offsets); !status)
        return status.error();
    // Everything is written; the manifest is handed out only if the file is in place too.
    Result<IntegrityManifest> finished = std::move(manifest).finish();
    if (!finished) return finished;
    if (Status status = output.commit(); !status) return status.error();
    return finished;
}

}  // namespace

Result<IntegrityManifest> save(const PdfDocument& snapshot, const std::string& path, bool surgical,
                               std::stop_token stop) {
    if (stop.stop_requested()) return Error::cancelled();
    return surgical ? save_surgical(snapshot, path, stop) : save_truncated(snapshot, path, stop);
}

}  // namespace ostrel
