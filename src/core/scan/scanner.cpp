#include "core/scan/scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include "core/platform/file_io.hpp"
#include "core/platform/source_reader.hpp"
#include "core/scan/assess.hpp"
#include "core/scan/block_cache.hpp"
#include "core/scan/byte_ops.hpp"
#include "core/scan/classification_memo.hpp"
#include "core/scan/classify.hpp"
#include "core/scan/definition_prefetch.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/latest_definitions.hpp"
#include "core/scan/occurrence_arena.hpp"
#include "core/scan/range_comparer.hpp"
#include "core/scan/trailer_facts.hpp"

namespace ostrel {
namespace {

// How many bytes of the file its recorded identity keeps.
constexpr std::uint64_t kIdentitySampleLength = 32;

class Scan {
  public:
    Scan(ByteSource bytes, const FileIndex& index, std::stop_token stop)
        : index_(index),
          read_back_(bytes),
          evidence_(index, read_back_, DecodeAllowance::for_input(index.size(), stop)),
          stop_(std::move(stop)),
          comparer_(read_back_),
          arena_(std::make_shared<OccurrenceArena>()),
          texts_(*arena_),
          memo_(texts_),
          latest_(index.headers().size()),
          prefetch_(index, latest_, *arena_) {
        // Never grows past this: handles point into it.
        arena_->occurrences.reserve(index.headers().size());
    }

    // The document's revisions; its objects come from objects().
    Result<PdfDocument> revisions(std::string path) {
        const auto& markers = index_.positions(Needle::eof);
        if (markers.empty())
            return Error(ErrorKind::not_a_pdf, "No %%EOF markers found. Not a valid PDF.");
        PdfDocument document;
        document.path = std::move(path);
        document.revisions.reserve(markers.size());
        std::uint64_t previous_end = 0;
        for (std::size_t k = 0; k < markers.size(); ++k) {
            const std::uint64_t marker = markers[k];
            if (stop_.stop_requested()) return Error::cancelled();
            Revision revision;
            revision.index = document.revisions.size() + 1;
            revision.start_offset = previous_end;
            revision.end_offset = index_.revision_end(k);
            RevisionDetails details;
            if (Status read = read_trailer_facts(
                    index_, trailer_region(index_, marker, kScanTrailerLookback), details.trailer);
                !read) {
                return std::move(read).error();
            }
            const ByteRange span{revision.start_offset, revision.end_offset};
            if (Status scanned = scan_objects(span, details); !scanned) {
                return std::move(scanned).error();
            }
            revision.set_details(std::move(details));
            previous_end = revision.end_offset;
            document.revisions.push_back(std::move(revision));
        }
        return document;
    }

    // The last definition of every object, once revisions() has run. Reads
    // neither the bytes nor the index, which may be gone by then.
    ObjectMap objects() const {
        // Every occurrence lives in one shared arena; a handle shares its ownership.
        LargeVector<ObjectMap::value_type> objects;
        objects.reserve(identities_);
        latest_.for_each([&](std::size_t at) {
            const ObjectOccurrence& occurrence = arena_->occurrences[at];
            objects.emplace_back(occurrence.ref(), OccurrenceHandle(arena_, &occurrence));
        });
        return ObjectMap(std::move(objects));
    }

    // Every definition in file order, sharing the arena like objects() does.
    DefinitionList definitions() const { return DefinitionList(arena_, &arena_->occurrences); }

  private:
    Status scan_objects(ByteRange span, RevisionDetails& details) {
        const auto& headers = index_.headers();
        // A revision's definitions lie together at the end of the arena.
        const std::size_t first_of_revision = arena_->occurrences.size();
        // Labels are counted by where their text lives: one place per label.
        std::unordered_map<const char*, std::uint64_t> kind_counts;
        std::vector<std::string_view> kinds_in_order;
        std::uint64_t action_counts[3] = {};
        for (; next_header_ < headers.size() && headers[next_header_].keyword + 3 <= span.end;
             ++next_header_) {
            prefetch_.ahead_of(next_header_);
            const HeaderMatch& header = headers[next_header_];
            std::uint64_t start = header.obj_digits.begin;
            // A header starts a line: at the revision's start or after a line feed.
            if (start < span.begin || (start > span.begin && !header.after_line_feed)) continue;
            if (header.obj.too_large || header.gen.too_large)
                return Error("number too large to fit in target type");

            ObjectOccurrence& occurrence = arena_->occurrences.emplace_back();
            occurrence.obj_num = header.obj.value;
            occurrence.gen_num = header.gen.value;
            occurrence.offset = start;
            ByteRange body = body_after(header.keyword + 3, span);
            occurrence.body_offset = body.begin;
            occurrence.body_size = body.size();
            Result<BodyEvidence> evidence = evidence_.gather(body);
            if (!evidence) return std::move(evidence).error();
            memo_.classify(*evidence, occurrence);
            if (stop_.stop_requested()) return Error::cancelled();

            std::size_t& latest = latest_.slot(occurrence.ref());
            if (latest == LatestDefinitions::kNone) {
                occurrence.action = ChangeAction::added;
                ++identities_;
            } else {
                const ObjectOccurrence& earlier = arena_->occurrences[latest];
                bool same = false;
                if (earlier.body_size == body.size()) {
                    Result<bool> equal =
                        comparer_.equal(earlier.body_offset, body.begin, body.size());
                    if (!equal) return std::move(equal).error();
                    same = *equal;
                }
                occurrence.action = same ? ChangeAction::repeated : ChangeAction::redefined;
            }
            latest = arena_->occurrences.size() - 1;
            ++action_counts[static_cast<int>(occurrence.action)];
            const std::string_view label = occurrence.kind_label();
            if (kind_counts[label.data()]++ == 0) kinds_in_order.push_back(label);
        }
        for (auto action : {ChangeAction::added, ChangeAction::redefined, ChangeAction::repeated}) {
            std::uint64_t n = action_counts[static_cast<int>(action)];
            if (n != 0) details.action_counts.add(to_text(action), n);
        }
        for (std::string_view label : kinds_in_order) {
            details.kind_counts.add(label, kind_counts[label.data()]);
        }
        details.assessment =
            assess_revision(std::span(arena_->occurrences).subspan(first_of_revision));
        return {};
    }

    // From just after "obj" to the first "endobj" lying entirely inside the
    // revision, or to the revision's end.
    ByteRange body_after(std::uint64_t begin, ByteRange span) {
        const auto& ends = index_.positions(Needle::endobj);
        while (next_endobj_ < ends.size() && ends[next_endobj_] < begin) ++next_endobj_;
        if (next_endobj_ < ends.size() && ends[next_endobj_] + 6 <= span.end)
            return {begin, ends[next_endobj_]};
        return {begin, span.end};
    }

    const FileIndex& index_;
    BlockCache read_back_;  // what is read again of the file: bodies and stream data
    EvidenceFinder evidence_;
    std::stop_token stop_;
    RangeComparer comparer_;
    std::shared_ptr<OccurrenceArena> arena_;
    TextPool texts_;
    ClassificationMemo memo_;
    LatestDefinitions latest_;
    DefinitionPrefetch prefetch_;
    std::size_t identities_ = 0;  // distinct identities seen so far
    std::size_t next_header_ = 0;
    std::size_t next_endobj_ = 0;
};

// Scans `bytes`, indexed through a window; `size` is set to how many bytes were indexed.
// The document keeps what `keep`, if given, makes from the index.
Result<PdfDocument> scan_source(const ByteSource& bytes, std::string path, std::stop_token stop,
                                std::uint64_t& size, StructureFromIndex keep) {
    Result<FileIndex> built = FileIndex::build(bytes, stop);
    if (!built) return std::move(built).error();
    auto index = std::make_unique<FileIndex>(std::move(built).value());
    size = index->size();
    std::shared_ptr<const FileStructure> structure;
    if (keep) {
        Result<std::shared_ptr<const FileStructure>> made = keep(*index, bytes, stop);
        if (!made) return std::move(made).error();
        structure = std::move(made).value();
    }
    Scan scan(bytes, *index, stop);
    Result<PdfDocument> document = scan.revisions(std::move(path));
    if (!document) return document;
    // Letting the index go first keeps it and the object map from taking memory together.
    index.reset();
    document->objects = scan.objects();
    document->definitions = scan.definitions();
    document->structure = std::move(structure);
    return document;
}

}  // namespace

Result<PdfDocument> scan_bytes(std::string_view bytes, std::string path, std::stop_token stop) {
    std::uint64_t size = 0;
    return scan_source(ByteSource::of_memory(bytes), std::move(path), stop, size, nullptr);
}

Result<PdfDocument> scan_document(const std::string& path, std::stop_token stop,
                                  StructureFromIndex keep) {
    auto file = open_for_reading(path);
    if (!file) return Error("Failed to open " + path, std::move(file).error());
    if (stop.stop_requested()) return Error::cancelled();
    // Taken before reading: a change made while the file is read then shows as one.
    Result<FileIdentity> identity = identify(*file);
    if (!identity) return std::move(identity).error();
    // A file is read where needed; a pipe, which cannot be read twice, whole at once.
    Result<SourceReader> source = SourceReader::open(std::move(file).value(), stop);
    if (!source) return std::move(source).error();
    std::uint64_t size = 0;
    Result<PdfDocument> document = scan_source(source->bytes(), path, stop, size, keep);
    if (!document) return document;
    identity->size = size;
    // The bytes that end the last revision (its "startxref", offset and "%%EOF"), where a
    // truncation save cuts.
    const std::uint64_t end =
        document->revisions.empty() ? size : document->revisions.back().end_offset;
    identity->sample_offset = end - std::min(end, kIdentitySampleLength);
    char sample[kIdentitySampleLength];
    Result<std::string_view> bytes = source->bytes().view_exactly(
        identity->sample_offset, end - identity->sample_offset, sample);
    if (!bytes) return std::move(bytes).error();
    identity->sample = std::string(*bytes);
    document->source = std::move(identity).value();
    return document;
}

}  // namespace ostrel
