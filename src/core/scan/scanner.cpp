#include "core/scan/scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>

#include "core/platform/file_io.hpp"
#include "core/scan/assess.hpp"
#include "core/scan/byte_ops.hpp"
#include "core/scan/classify.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/latest_definitions.hpp"
#include "core/scan/range_comparer.hpp"

namespace ostrel {
namespace {

// How many bytes of the file its recorded identity keeps.
constexpr std::uint64_t kIdentitySampleLength = 32;

// Every definition a scan finds, and the texts they point at. Handles to the
// occurrences share ownership of all of it.
struct OccurrenceArena {
    std::vector<ObjectOccurrence> occurrences;  // in file order; never grows past its reserve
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

class Scan {
  public:
    Scan(std::string_view bytes, const FileIndex& index, std::stop_token stop)
        : bytes_(bytes),
          index_(index),
          evidence_(index, DecodeAllowance::for_input(bytes.size(), stop)),
          stop_(std::move(stop)),
          comparer_(bytes),
          arena_(std::make_shared<OccurrenceArena>()),
          texts_(*arena_),
          latest_(index.headers().size()) {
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
        for (std::uint64_t marker : markers) {
            if (stop_.stop_requested()) return Error::cancelled();
            Revision revision;
            revision.index = document.revisions.size() + 1;
            revision.start_offset = previous_end;
            revision.end_offset = revision_end(bytes_, marker);
            RevisionDetails details;
            if (Status read = read_trailer(trailer_region(index_, marker, kScanTrailerLookback),
                                           details.trailer);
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
        std::vector<ObjectMap::value_type> objects;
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
    Status read_trailer(ByteRange region, TrailerInfo& trailer) const {
        if (const ReferenceMatch* root = index_.first_reference_in(region)) {
            auto obj = parse_u64(digits(root->obj_digits));
            if (!obj) return std::move(obj).error();
            auto gen = parse_u64(digits(root->gen_digits));
            if (!gen) return std::move(gen).error();
            trailer.set("Root", TrailerReference{{*obj, *gen}});
        }
        for (auto [key, matches] :
             {std::pair{"Size", &index_.sizes()}, std::pair{"Prev", &index_.prevs()}}) {
            if (auto text = index_.first_number_in(*matches, region)) {
                auto value = parse_i64(*text);
                if (!value) return std::move(value).error();
                trailer.set(key, *value);
            }
        }
        if (index_.first_in(Needle::encrypt, region)) trailer.set("Encrypt", true);
        return {};
    }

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
            prefetch_earlier_definitions(next_header_);
            const HeaderMatch& header = headers[next_header_];
            std::uint64_t start = header.obj_digits.begin;
            // A header starts a line: at the revision's start or after a line feed.
            if (start < span.begin || (start > span.begin && bytes_[start - 1] != '\n')) continue;
            auto obj_num = parse_u64(digits(header.obj_digits));
            if (!obj_num) return std::move(obj_num).error();
            auto gen_num = parse_u64(digits(header.gen_digits));
            if (!gen_num) return std::move(gen_num).error();

            ObjectOccurrence& occurrence = arena_->occurrences.emplace_back();
            occurrence.obj_num = *obj_num;
            occurrence.gen_num = *gen_num;
            occurrence.offset = start;
            ByteRange body = body_after(header.keyword + 3, span);
            occurrence.body_offset = body.begin;
            occurrence.body_size = body.size();
            classify(body, occurrence);
            if (stop_.stop_requested()) return Error::cancelled();

            std::size_t& latest = latest_.slot(occurrence.ref());
            if (latest == LatestDefinitions::kNone) {
                occurrence.action = ChangeAction::added;
                ++identities_;
            } else {
                const ObjectOccurrence& earlier = arena_->occurrences[latest];
                bool same = earlier.body_size == body.size() &&
                            comparer_.equal(earlier.body_offset, body.begin, body.size());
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

    // A definition is compared with the object's earlier one, found through a
    // table by number and then in the arena: two waits on memory at random
    // places. Asking for both a few headers ahead hides most of them; this
    // only warms caches, so a header that does not start a line does no harm.
    static constexpr std::size_t kTableAhead = 16;
    static constexpr std::size_t kArenaAhead = 8;
    void prefetch_earlier_definitions(std::size_t header) const {
        const auto& headers = index_.headers();
        if (header + kTableAhead < headers.size()) {
            if (const std::size_t* slot = latest_.peek(likely_ref(headers[header + kTableAhead]))) {
                __builtin_prefetch(slot);
            }
        }
        if (header + kArenaAhead < headers.size()) {
            const std::size_t* slot = latest_.peek(likely_ref(headers[header + kArenaAhead]));
            if (slot != nullptr && *slot < arena_->occurrences.size())
                __builtin_prefetch(&arena_->occurrences[*slot]);
        }
    }

    // The header's reference when it is short (generation of one digit, number
    // of up to 18), else one the table never holds. Cheaper than the checked
    // parse, which measured 5-10 % of a scan when run for every guess.
    ObjectRef likely_ref(const HeaderMatch& header) const {
        if (header.obj_digits.size() > 18 || header.gen_digits.size() != 1) return {UINT64_MAX, 1};
        std::uint64_t number = 0;
        for (char c : digits(header.obj_digits))
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        return {number, static_cast<std::uint64_t>(bytes_[header.gen_digits.begin] - '0')};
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

    void classify(ByteRange body, ObjectOccurrence& occurrence) {
        BodyEvidence evidence = evidence_.gather(body);
        // Overlapping bodies find the very same first /Type: reuse the last
        // result without even reading the name (which may be long).
        if (!last_evidence_ || !same_evidence(*last_evidence_, evidence)) {
            last_ = &classified(evidence);
            last_evidence_ = evidence;
        }
        occurrence.kind = last_->kind;
        occurrence.unlisted_kind = last_->unlisted_kind;
        occurrence.fixed_tags = last_->fixed_tags;
        occurrence.type_name = last_->type_name;
        occurrence.subtype_name = last_->subtype_name;
    }

    // Objects of a file fall into few classes: each distinct evidence is
    // classified once, its texts made once.
    struct Classified {
        ObjectKind kind;
        SharedText unlisted_kind, type_name, subtype_name;
        TagSet fixed_tags;
    };
    struct EvidenceKey {
        std::uint32_t needles;
        bool content_stream_like;
        std::string type_name, subtype_name;  // "\x01" marks an absent name
        friend bool operator==(const EvidenceKey&, const EvidenceKey&) = default;
    };
    struct EvidenceKeyHash {
        std::size_t operator()(const EvidenceKey& key) const noexcept {
            std::size_t h = std::hash<std::string>()(key.type_name) * 31 +
                            std::hash<std::string>()(key.subtype_name);
            return h * 131 + key.needles * 2 + key.content_stream_like;
        }
    };

    const Classified& classified(const BodyEvidence& evidence) {
        auto name = [](std::optional<std::string_view> text) {
            return text ? std::string(*text) : std::string("\x01");
        };
        auto [entry, fresh] = classes_.try_emplace(
            EvidenceKey{evidence.needles, evidence.content_stream_like, name(evidence.type_name),
                        name(evidence.subtype_name)});
        if (fresh) {
            Classification classification = classify_object(evidence);
            entry->second.kind = classification.kind;
            if (classification.kind == ObjectKind::unlisted) {
                entry->second.unlisted_kind = texts_.intern(classification.unlisted_kind);
            }
            entry->second.fixed_tags = classification.fixed_tags;
            if (evidence.type_name) entry->second.type_name = texts_.intern(*evidence.type_name);
            if (evidence.subtype_name)
                entry->second.subtype_name = texts_.intern(*evidence.subtype_name);
        }
        return entry->second;
    }

    // Names are views into the file, so the same view means the same match.
    static bool same_evidence(const BodyEvidence& a, const BodyEvidence& b) {
        auto same_view = [](std::optional<std::string_view> x, std::optional<std::string_view> y) {
            return x.has_value() == y.has_value() &&
                   (!x || (x->data() == y->data() && x->size() == y->size()));
        };
        return a.needles == b.needles && a.content_stream_like == b.content_stream_like &&
               same_view(a.type_name, b.type_name) && same_view(a.subtype_name, b.subtype_name);
    }

    std::string_view digits(ByteRange range) const {
        return bytes_.substr(range.begin, range.size());
    }

    std::string_view bytes_;
    const FileIndex& index_;
    EvidenceFinder evidence_;
    std::stop_token stop_;
    RangeComparer comparer_;
    std::shared_ptr<OccurrenceArena> arena_;
    TextPool texts_;
    LatestDefinitions latest_;
    std::size_t identities_ = 0;  // distinct identities seen so far
    std::size_t next_header_ = 0;
    std::size_t next_endobj_ = 0;
    std::optional<BodyEvidence> last_evidence_;
    const Classified* last_ = nullptr;  // unordered_map entries stay where they are
    std::unordered_map<EvidenceKey, Classified, EvidenceKeyHash> classes_;
};

}  // namespace

Result<PdfDocument> scan_bytes(std::string_view bytes, std::string path, std::stop_token stop) {
    auto index = std::make_unique<FileIndex>(FileIndex::build(bytes, stop));
    if (stop.stop_requested()) return Error::cancelled();
    Scan scan(bytes, *index, stop);
    Result<PdfDocument> document = scan.revisions(std::move(path));
    if (!document) return document;
    // Letting the index go first keeps it and the object map from taking memory together.
    index.reset();
    document->objects = scan.objects();
    document->definitions = scan.definitions();
    return document;
}

Result<PdfDocument> scan_document(const std::string& path, std::stop_token stop) {
    auto file = open_for_reading(path);
    if (!file) return Error("Failed to open " + path, std::move(file).error());
    if (stop.stop_requested()) return Error::cancelled();
    // Taken before reading: a change made while the file is read then shows as one.
    Result<FileIdentity> identity = identify(*file);
    if (!identity) return std::move(identity).error();
    auto bytes = read_all(*file, stop);
    if (!bytes) return std::move(bytes).error();
    (void)file->close();  // read-only: nothing to lose
    Result<PdfDocument> document = scan_bytes(bytes->view(), path, stop);
    if (!document) return document;
    identity->size = bytes->size();
    // The bytes that end the last revision (its "startxref", offset and "%%EOF"), where a
    // truncation save cuts.
    const std::uint64_t end =
        document->revisions.empty() ? bytes->size() : document->revisions.back().end_offset;
    identity->sample_offset = end - std::min(end, kIdentitySampleLength);
    identity->sample =
        std::string(bytes->view().substr(identity->sample_offset, end - identity->sample_offset));
    document->source = std::move(identity).value();
    return document;
}

}  // namespace ostrel
