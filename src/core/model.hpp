// The records a scan produces and every other part of ostrel reads.
//
// A document is shallow: revisions with their summaries, and for each object
// identity its last definition in the file. No parsed PDF objects, no copy of
// the file: an occurrence remembers where its body lies and how long it is.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/platform/file_identity.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

// The identity of an object definition: both numbers must agree. Ordered by
// number, then generation.
struct ObjectRef {
    std::uint64_t obj_num = 0;
    std::uint64_t gen_num = 0;
    friend auto operator<=>(const ObjectRef&, const ObjectRef&) = default;
};

struct ObjectRefHash {
    std::size_t operator()(const ObjectRef& ref) const noexcept {
        std::uint64_t h = ref.obj_num * 0x9E3779B97F4A7C15ULL;
        h ^= ref.gen_num + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// What a definition did relative to the earlier definitions of the same object.
enum class ChangeAction : std::uint8_t { added, redefined, repeated };
std::string_view to_text(ChangeAction action);

// Evidence labels with a fixed text, in the order an occurrence lists them.
// The two labels that carry a name ("subtype=..." and "type=...") are kept
// apart, as names, and listed between `mobile_user` and `stream`.
enum class Tag : std::uint8_t {
    annots_ref,
    contents_ref,
    type_annot,
    subtype_stamp,
    subtype_ink,
    ink_list,
    apple_draw,
    apple_extras,
    apple_v2,
    mobile_user,
    stream,
    content_stream_like,
};
std::string_view to_text(Tag tag);

class TagSet {
  public:
    bool has(Tag tag) const { return (bits_ >> static_cast<unsigned>(tag)) & 1U; }
    void add(Tag tag) {
        bits_ = static_cast<std::uint16_t>(bits_ | (1U << static_cast<unsigned>(tag)));
    }
    // One bit per tag, by the tag's position in the vocabulary.
    std::uint16_t bits() const { return bits_; }
    friend bool operator==(const TagSet&, const TagSet&) = default;

  private:
    std::uint16_t bits_ = 0;
};

// What a definition is: from its /Type name (and /Subtype for an XObject), or,
// without one, from its bytes. A /Type name that this list does not know is
// `unlisted`, its lower-cased text kept beside the kind.
enum class ObjectKind : std::uint8_t {
    page,
    pages_tree,
    catalog,
    font,
    font_descriptor,
    annot,
    xref_stream,
    metadata,
    form_xobject,
    image_xobject,
    xobject,
    object_stream,  // "objstm": a /Type of its own that ostrel has to recognise
    linearization,
    stream_object,
    generic,
    unlisted,
};
// The label of a listed kind ("page", "objstm", ...); empty for `unlisted`.
std::string_view to_text(ObjectKind kind);
// The listed kind whose label is `text`, else `unlisted`.
ObjectKind kind_with_label(std::string_view text);

// Immutable text shared between occurrences (unlisted kinds, /Type and /Subtype names).
// A scan keeps one copy of each distinct text beside its occurrences, for as
// long as any of them lives: an occurrence only points at it.
using SharedText = const std::string*;

// One object definition (a header "N G obj") found in the file.
struct ObjectOccurrence {
    std::uint64_t obj_num = 0;
    std::uint64_t gen_num = 0;
    std::uint64_t offset = 0;       // the header's first digit
    std::uint64_t body_offset = 0;  // just after the keyword "obj"
    std::uint64_t body_size = 0;    // up to the next "endobj" of the revision, or its end
    ChangeAction action = ChangeAction::added;
    TagSet fixed_tags;  // the tags with a fixed text
    ObjectKind kind = ObjectKind::generic;
    SharedText unlisted_kind = nullptr;  // the label when `kind` is unlisted, else null
    SharedText type_name = nullptr;      // the /Type name as written, or null
    SharedText subtype_name = nullptr;   // the /Subtype name as written, or null

    ObjectRef ref() const { return {obj_num, gen_num}; }
    // The kind's label, as reports show it.
    std::string_view kind_label() const {
        return kind == ObjectKind::unlisted ? std::string_view(*unlisted_kind) : to_text(kind);
    }
    // Every tag as text, in vocabulary order.
    std::vector<std::string> tags() const;
};

// Hostile files hold a definition every few bytes, so the record stays small.
static_assert(sizeof(ObjectOccurrence) <= 72);

// Occurrences are immutable once made and shared between a document and its snapshots.
using OccurrenceHandle = std::shared_ptr<const ObjectOccurrence>;

struct TrailerReference {
    ObjectRef id;
    friend bool operator==(const TrailerReference&, const TrailerReference&) = default;
};

// A trailer fact: the variants are named Boolean, Integer and Reference.
using TrailerValue = std::variant<bool, std::int64_t, TrailerReference>;
std::string_view variant_name(const TrailerValue& value);

// The trailer facts of one revision: at most the keys Root, Size, Prev, Encrypt.
class TrailerInfo {
  public:
    using Entry = std::pair<std::string, TrailerValue>;

    void set(std::string key, TrailerValue value);
    const TrailerValue* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    friend bool operator==(const TrailerInfo&, const TrailerInfo&) = default;

  private:
    std::vector<Entry> entries_;
};

// Counts by label, iterated in the order the labels were added. Each label
// appears once: the scanner counts first and adds each label with its total.
class CountMap {
  public:
    using Entry = std::pair<std::string, std::uint64_t>;

    void add(std::string_view key, std::uint64_t n) { entries_.emplace_back(key, n); }
    std::uint64_t get(std::string_view key) const;  // 0 when absent
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    friend bool operator==(const CountMap&, const CountMap&) = default;

  private:
    std::vector<Entry> entries_;
};

enum class AssessmentLabel : std::uint8_t {
    likely_annotation_only,
    content_affecting_or_mixed,
    structural_or_metadata_only,
    generic,
};
std::string_view to_text(AssessmentLabel label);

struct RevisionAssessment {
    AssessmentLabel label = AssessmentLabel::generic;
    std::uint64_t annotation_objects = 0;
    std::uint64_t content_objects = 0;
    std::uint64_t structural_objects = 0;
    friend bool operator==(const RevisionAssessment&, const RevisionAssessment&) = default;
};

// What a scan found inside one revision. The default record is exactly what a
// revision without trailer facts or definitions gets.
struct RevisionDetails {
    TrailerInfo trailer;
    CountMap action_counts;
    CountMap kind_counts;
    RevisionAssessment assessment;

    bool empty() const { return *this == RevisionDetails{}; }
    friend bool operator==(const RevisionDetails&, const RevisionDetails&) = default;
};

// One update section of the file, ending just after its "%%EOF" line.
class Revision {
  public:
    std::uint64_t index = 0;  // 1-based
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;  // exclusive

    std::uint64_t length() const { return end_offset - start_offset; }
    const TrailerInfo& trailer() const { return details().trailer; }
    const CountMap& action_counts() const { return details().action_counts; }
    const CountMap& kind_counts() const { return details().kind_counts; }
    const RevisionAssessment& assessment() const { return details().assessment; }
    const RevisionDetails& details() const;
    // An empty record is not kept: readers see the same empty record either way.
    void set_details(RevisionDetails details);

  private:
    // Immutable, so snapshots of a document share it.
    std::shared_ptr<const RevisionDetails> details_;
};
// Hostile files can hold a revision every six bytes ("%%EOF" lines), so the record stays small.
static_assert(sizeof(Revision) <= 40);

// Every object identity with its last definition, kept sorted by number then
// generation: lookups are binary searches and a walk visits memory in order.
// (Nothing promises an order to users; ascending is simply what this holds.)
class ObjectMap {
  public:
    using value_type = std::pair<ObjectRef, OccurrenceHandle>;
    using const_iterator = LargeVector<value_type>::const_iterator;

    ObjectMap() = default;
    // From entries with distinct references, in any order.
    explicit ObjectMap(LargeVector<value_type> entries);

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator find(const ObjectRef& ref) const;

    // Starts loading the occurrence of entry `i`, if there is one. Occurrences
    // lie in file order and the map in number order, so a walk over the map
    // that asks this many entries ahead does not wait on memory at every entry.
    static constexpr std::size_t kPrefetchDistance = 16;
    void prefetch(std::size_t i) const {
        if (i >= entries_.size()) return;
        const auto* occurrence = reinterpret_cast<const char*>(entries_[i].second.get());
        __builtin_prefetch(occurrence);
        __builtin_prefetch(occurrence + sizeof(ObjectOccurrence) - 1);
    }
    // Adds an entry, or replaces the one with the same reference.
    void insert_or_assign(const ObjectRef& ref, OccurrenceHandle occurrence);

  private:
    LargeVector<value_type> entries_;
};

// Every definition a scan found, in file order (shared, never changed).
using DefinitionList = std::shared_ptr<const LargeVector<ObjectOccurrence>>;

// The result of one scan. Copying it makes a snapshot that shares the
// (immutable) occurrences; only `removed_objects` ever changes.
struct FileStructure;

struct PdfDocument {
    std::string path;                 // exactly as the caller gave it
    LargeVector<Revision> revisions;  // in file order
    std::vector<ObjectRef> removed_objects;
    ObjectMap objects;  // last definition of every object in the file
    // The file as it was scanned, sampled at the end of the last revision, so
    // that a save can tell it from whatever is at `path` later. None for bytes
    // scanned without a file behind them.
    std::optional<FileIdentity> source;
    // Every definition, the earlier ones of an object included; `objects`
    // points into the same records. Null for a document not made by a scan.
    DefinitionList definitions;
    // The file's structural view (see core/rewrite/file_structure.hpp), made
    // from the scan's index of a file by scan_for_save, for a surgical save. Null
    // otherwise.
    std::shared_ptr<const FileStructure> structure;

    const ObjectOccurrence* find(const ObjectRef& ref) const;
    // The definitions whose header lies in `revision`, in file order.
    std::span<const ObjectOccurrence> definitions_in(const Revision& revision) const;
};

}  // namespace ostrel
