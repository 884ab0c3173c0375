#include "core/rewrite/writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/output_file.hpp"
#include "core/rewrite/background_digests.hpp"
#include "core/rewrite/cross_reference.hpp"
#include "core/rewrite/object_reader.hpp"
#include "core/rewrite/object_streams.hpp"
#include "core/rewrite/source_check.hpp"
#include "core/rewrite/surgical_plan.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

// The fixed header, with the source's version where that is higher ("x.y").
std::string header_for(const std::string& source_version) {
    std::string header(kHeader);
    if (source_version.size() == 3 && source_version > header.substr(5, 3))
        header.replace(5, 3, source_version);
    return header;
}
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

// Collects small pieces so that each costs no system call of its own.
class BufferedOutput final : public ByteOutput {
  public:
    explicit BufferedOutput(OutputFile file) : file_(std::move(file)) {
        buffer_.reserve(kOutputBuffer);
    }

    Status write(std::string_view bytes) override {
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

    OutputFile file_;
    std::string buffer_;
};

// ---- Truncation mode ----

Result<IntegrityManifest> save_truncated(const PdfDocument& snapshot, const std::string& path,
                                         std::stop_token stop) {
    Result<FileHandle> source = open_for_reading(snapshot.path);
    if (!source) return std::move(source).error();
    if (Status same = check_source_unchanged(snapshot, *source); !same) return same.error();
    // A scan always yields a revision; without one the whole file is copied.
    const bool whole_file = snapshot.revisions.empty();
    const std::uint64_t cut = whole_file ? UINT64_MAX : snapshot.revisions.back().end_offset;
    if (stop.stop_requested()) return Error::cancelled();
    Result<OutputFile> output = OutputFile::create(path, stop);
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
                ErrorKind::source_changed,
                "The source is shorter than its last revision: it changed since it was scanned");
        }
    }
    if (stop.stop_requested()) return Error::cancelled();
    // Also when the source was changed in place while it was copied.
    if (Status same = check_source_unchanged(snapshot, *source); !same) return same.error();
    if (Status committed = output->commit(); !committed) return committed.error();
    return truncation_manifest();
}

// ---- Surgical mode ----

// Reads a plan's batches of definitions and lays each out as it is written:
// every definition followed by a line feed, in number order. Definitions
// from the file fail when they are no longer what the structure found (all
// of it, ending with "endobj"); packed objects are unpacked from their object
// streams, and their written lengths go into the plan.
class BatchReader {
  public:
    BatchReader(ObjectReader& reader, SurgicalPlan& plan, ObjectStreamUnpacker& unpacker)
        : reader_(reader), plan_(plan), unpacker_(unpacker) {
        // The last planned object of each object stream: its kept data goes after that one.
        last_packed_.resize(plan.structure->object_streams.size());
        for (std::size_t i = 0; i < plan.objects.size(); ++i) {
            if (plan.objects[i].packed_in != 0) last_packed_[plan.objects[i].packed_in - 1] = i;
        }
    }

    // The laid-out batch, in `buffer`.
    Result<std::string_view> read(const Batch& batch, LargeBuffer& buffer) {
        if (Status status = unpack(batch); !status) return status.error();
        std::uint64_t size = 0;
        for (std::size_t i = batch.first; i < batch.last; ++i) size += plan_.objects[i].length + 1;
        // Every byte up to size is filled below, or the batch is refused.
        if (buffer.size() < size) buffer = LargeBuffer(static_cast<std::size_t>(size));
        starts_.resize(batch.last - batch.first);
        std::uint64_t position = 0;
        for (std::size_t i = batch.first; i < batch.last; ++i) {
            starts_[i - batch.first] = position;
            position += plan_.objects[i].length;
            buffer.data()[position++] = '\n';
        }
        for (const Unpacked& object : unpacked_) {
            char* out = buffer.data() + starts_[object.index - batch.first];
            if (object.kept) {
                write_packed_definition(out, plan_.objects[object.index].number, object.body);
            } else {
                std::memcpy(out, unpacked_bytes_.data() + object.at,
                            static_cast<std::size_t>(plan_.objects[object.index].length));
            }
        }
        // Kept streams whose last object is now laid out are not needed again.
        for (const Unpacked& object : unpacked_) {
            const std::size_t stream = plan_.objects[object.index].packed_in - 1;
            if (object.kept && last_packed_[stream] == object.index)
                plan_.kept_streams.release(stream);
        }
        reads_.clear();
        for (const SourceExtent& extent : batch.file_order) {
            reads_.push_back({extent.offset, extent.length,
                              buffer.data() + starts_[extent.position - batch.first], 0});
        }
        if (Status status = reader_.read_ranges(reads_); !status) return status.error();
        for (std::size_t r = 0; r < reads_.size(); ++r) {
            const ObjectReader::RangeRead& read = reads_[r];
            const std::string_view bytes(read.destination, static_cast<std::size_t>(read.obtained));
            if (read.obtained != read.length || !bytes.ends_with(kEndObjKeyword)) {
                const PlannedObject& object = plan_.objects[batch.file_order[r].position];
                return Error(
                    ErrorKind::source_changed,
                    "Object " + object_name(object.number, object.generation) +
                        " is not where the scan found it: the source changed since it was scanned");
            }
        }
        const std::string_view laid_out(buffer.data(), static_cast<std::size_t>(size));
        note_root(batch, laid_out);
        return laid_out;
    }

    // The page tree the written catalog names, once the catalog has been read.
    std::optional<ObjectRef> root_pages() const { return root_pages_; }

  private:
    // Unpacks the batch's packed objects, each object stream once.
    Status unpack(const Batch& batch) {
        unpacked_.clear();
        unpacked_bytes_.clear();
        for (std::size_t i = batch.first; i < batch.last; ++i) {
            if (plan_.objects[i].packed_in != 0) unpacked_.push_back({i, 0, {}, false});
        }
        const auto by_stream = [&](const Unpacked& a, const Unpacked& b) {
            return plan_.objects[a.index].packed_in < plan_.objects[b.index].packed_in;
        };
        // Streams usually pack ascending numbers: then the order is right already.
        if (!std::is_sorted(unpacked_.begin(), unpacked_.end(), by_stream))
            std::stable_sort(unpacked_.begin(), unpacked_.end(), by_stream);
        for (Unpacked& unpacked : unpacked_) {
            PlannedObject& object = plan_.objects[unpacked.index];
            const std::size_t stream_index = object.packed_in - 1;
            const ObjectStreamSource& stream = plan_.structure->object_streams[stream_index];
            const Definition& holder = plan_.structure->definitions[stream.definition];
            const std::optional<std::string_view> kept = plan_.kept_streams.find(stream_index);
            Result<std::string_view> data =
                kept ? Result<std::string_view>(*kept) : unpacker_.decoded(stream, holder);
            if (!data) return std::move(data).error();
            if (object.offset > data->size()) {
                return Error("Object stream " + object_name(holder.number, holder.generation) +
                             " ends before its object " + std::to_string(object.number));
            }
            const std::uint64_t end = std::min<std::uint64_t>(object.packed_end, data->size());
            const std::string_view body =
                data->substr(static_cast<std::size_t>(object.offset),
                             static_cast<std::size_t>(end - std::min(end, object.offset)));
            if (kept) {
                // Kept data stays until the batch is laid out: it is copied once, there.
                unpacked.kept = true;
                unpacked.body = trimmed_packed_body(body);
                object.length = packed_definition_length(object.number, unpacked.body);
            } else {
                unpacked.at = unpacked_bytes_.size();
                append_packed_definition(unpacked_bytes_, object.number, body);
                object.length = unpacked_bytes_.size() - unpacked.at;
            }
        }
        return {};
    }

    void note_root(const Batch& batch, std::string_view laid_out) {
        if (!plan_.root) return;
        // Planned objects ascend by number, one each.
        const auto first = plan_.objects.begin() + static_cast<std::ptrdiff_t>(batch.first);
        const auto last = plan_.objects.begin() + static_cast<std::ptrdiff_t>(batch.last);
        const auto holder = std::lower_bound(
            first, last, plan_.root->obj_num,
            [](const PlannedObject& object, std::uint64_t n) { return object.number < n; });
        if (holder == last || holder->number != plan_.root->obj_num) return;
        const std::string_view definition =
            laid_out.substr(static_cast<std::size_t>(starts_[holder - first]),
                            static_cast<std::size_t>(holder->length));
        const std::size_t keyword = definition.find("obj");
        if (keyword == std::string_view::npos) return;
        const std::optional<Dictionary> catalog =
            parse_dictionary(definition, skip_blank(definition, keyword + 3));
        if (!catalog) return;
        if (const std::string_view* pages = catalog->find("Pages"))
            root_pages_ = as_reference(*pages);
    }

    ObjectReader& reader_;
    SurgicalPlan& plan_;
    ObjectStreamUnpacker& unpacker_;
    std::optional<ObjectRef> root_pages_;
    std::vector<std::size_t> last_packed_;  // by object stream: a plan index
    // Kept from batch to batch, so that their memory is reused.
    std::vector<std::uint64_t> starts_;
    std::vector<ObjectReader::RangeRead> reads_;
    // A packed object of the batch: its body in a kept stream's data, or its
    // definition in unpacked_bytes_ (from a stream decoded now, which the next
    // stream's decoding replaces).
    struct Unpacked {
        std::size_t index;  // in the plan
        std::uint64_t at;
        std::string_view body;
        bool kept;
    };
    std::vector<Unpacked> unpacked_;
    std::string unpacked_bytes_;
};

// Whether an object of this number is written.
bool writes(const SurgicalPlan& plan, std::uint64_t number) {
    const auto found = std::lower_bound(
        plan.objects.begin(), plan.objects.end(), number,
        [](const PlannedObject& object, std::uint64_t n) { return object.number < n; });
    return found != plan.objects.end() && found->number == number;
}

// The output must open: its /Root and the page tree that names are written.
Status check_catalog(const SurgicalPlan& plan, const std::optional<ObjectRef>& pages) {
    if (!plan.root) return {};
    const std::string root = object_name(plan.root->obj_num, plan.root->gen_num);
    if (!pages) return Error("Object " + root + ", the document's /Root, names no page tree");
    if (!writes(plan, pages->obj_num)) {
        return Error("Object " + object_name(pages->obj_num, pages->gen_num) +
                     ", the page tree the document's /Root names, is not in the output");
    }
    return {};
}

// The cross-reference stream for the planned objects, written one after
// another from `first_offset` on: it starts where the output is now.
Status write_cross_reference(BufferedOutput& output, const SurgicalPlan& plan,
                             std::uint64_t first_offset) {
    CrossReferenceLayout layout{plan.stream_number, output.position(), first_offset, {}};
    const auto reference = [&](const char* key, const std::optional<ObjectRef>& ref) {
        if (ref && writes(plan, ref->obj_num)) {
            layout.trailer_entries +=
                std::string(" /") + key + " " + object_name(ref->obj_num, ref->gen_num) + " R";
        }
    };
    reference("Root", plan.root);
    const TrailerFacts& trailer = plan.structure->trailer;
    reference("Info", trailer.info);
    reference("Encrypt", trailer.encrypt);
    if (trailer.id) layout.trailer_entries += " /ID " + *trailer.id;
    return write_cross_reference(output, plan.objects, layout);
}

Result<IntegrityManifest> save_surgical(const PdfDocument& snapshot, const std::string& path,
                                        std::stop_token stop) {
    AheadDigests ahead;
    Result<SurgicalPlan> plan = plan_surgical(snapshot, stop, &ahead);
    if (!plan) return std::move(plan).error();
    Result<ObjectReader> reader = ObjectReader::open(snapshot.path);
    if (!reader) return std::move(reader).error();
    if (Status same = check_source_unchanged(snapshot, reader->file()); !same) return same.error();
    Result<FileHandle> packed_source = open_for_reading(snapshot.path);
    if (!packed_source) return std::move(packed_source).error();
    ObjectStreamUnpacker unpacker(*packed_source, plan->decoding_budget);
    if (stop.stop_requested()) return Error::cancelled();
    Result<OutputFile> file = OutputFile::create(path, stop);
    if (!file) return std::move(file).error();
    BufferedOutput output(std::move(file).value());
    if (Status status = output.write(header_for(plan->structure->version)); !status)
        return status.error();

    // Batch k is read into buffers[k % 2] and digested on a second thread
    // while this one writes it and reads batch k + 1 into the other buffer.
    std::array<LargeBuffer, 2> buffers;
    ManifestBuilder manifest;
    manifest.reserve(plan->objects.size());
    const std::uint64_t first_offset = output.position();
    BatchReader batch_reader(*reader, *plan, unpacker);
    const Batches planned_batches = batches_of(*plan);
    const std::vector<Batch>& batches = planned_batches.batches;
    // From here on the writing digests what is not made yet.
    if (Status status = ahead.stop(); !status) return status.error();
    // Declared after the buffers and the manifest: waits for its batch before they go.
    BackgroundDigests digests(manifest, &ahead);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const Batch& batch = batches[k];
        if (stop.stop_requested()) return Error::cancelled();
        Result<std::string_view> bytes = batch_reader.read(batch, buffers[k % 2]);
        if (!bytes) return std::move(bytes).error();
        if (Status status = digests.wait(); !status) return status.error();
        digests.start(*bytes, std::span<const PlannedObject>(plan->objects)
                                  .subspan(batch.first, batch.last - batch.first));
        if (Status status = output.write(*bytes); !status) return status.error();
    }
    if (stop.stop_requested()) return Error::cancelled();
    // The rows need only the lengths: they are written while the last batch is digested.
    if (Status status = write_cross_reference(output, *plan, first_offset); !status)
        return status.error();
    if (Status status = digests.wait(); !status) return status.error();
    if (Status status = check_catalog(*plan, batch_reader.root_pages()); !status)
        return status.error();
    // Everything is written; the manifest is handed out only if the file is in place too.
    Result<IntegrityManifest> finished = std::move(manifest).finish();
    if (!finished) return finished;
    // Also when the source was changed in place while it was read.
    if (Status same = check_source_unchanged(snapshot, reader->file()); !same) return same.error();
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
