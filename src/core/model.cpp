/*
 * Gives the model's enums their text labels and implements its small containers. TrailerInfo and
 * CountMap are linear lists keyed by text, ObjectMap keeps occurrences sorted by reference for
 * binary search, and Revision shares one immutable details block between copies. PdfDocument looks
 * objects up through ObjectMap and finds a revision's definitions by offset in its file-ordered
 * definition list.
 */
#include "core/model.hpp"

#include <algorithm>

namespace ostrel {

// The return after the switch covers values outside the enumerators; they read as "added".
std::string_view to_text(ChangeAction action) {
    switch (action) {
        case ChangeAction::added:
            return "added";
        case ChangeAction::redefined:
            return "redefined";
        case ChangeAction::repeated:
            return "repeated";
    }
    return "added";
}

std::string_view to_text(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::page:
            return "page";
        case ObjectKind::pages_tree:
            return "pages_tree";
        case ObjectKind::catalog:
            return "catalog";
        case ObjectKind::font:
            return "font";
        case ObjectKind::font_descriptor:
            return "font_descriptor";
        case ObjectKind::annot:
            return "annot";
        case ObjectKind::xref_stream:
            return "xref_stream";
        case ObjectKind::metadata:
            return "metadata";
        case ObjectKind::form_xobject:
            return "form_xobject";
        case ObjectKind::image_xobject:
            return "image_xobject";
        case ObjectKind::xobject:
            return "xobject";
        case ObjectKind::object_stream:
            // Object streams are labelled "objstm", not by their enumerator's name.
            return "objstm";
        case ObjectKind::linearization:
            return "linearization";
        case ObjectKind::stream_object:
            return "stream_object";
        case ObjectKind::generic:
            return "generic";
        case ObjectKind::unlisted:
            // unlisted has an empty label, so kind_with_label never matches it by text.
            return "";
    }
    return "";
}

ObjectKind kind_with_label(std::string_view text) {
    // Walks the enumerators by underlying value from page up to, but not including, unlisted, so
    // it relies on them being consecutive. Any text that no label matches, "" included, gives
    // unlisted.
    for (auto kind = ObjectKind::page; kind != ObjectKind::unlisted;
         kind = static_cast<ObjectKind>(static_cast<int>(kind) + 1)) {
        if (to_text(kind) == text) return kind;
    }
    return ObjectKind::unlisted;
}

std::string_view to_text(Tag tag) {
    switch (tag) {
        case Tag::annots_ref:
            return "annots_ref";
        case Tag::contents_ref:
            return "contents_ref";
        case Tag::type_annot:
            return "type_annot";
        case Tag::subtype_stamp:
            return "subtype_stamp";
        case Tag::subtype_ink:
            return "subtype_ink";
        case Tag::ink_list:
            return "ink_list";
        case Tag::apple_draw:
            return "apple_draw";
        case Tag::apple_extras:
            return "apple_extras";
        case Tag::apple_v2:
            return "apple_v2";
        case Tag::mobile_user:
            return "mobile_user";
        case Tag::stream:
            return "stream";
        case Tag::content_stream_like:
            return "content_stream_like";
    }
    return "";
}

std::vector<std::string> ObjectOccurrence::tags() const {
    std::vector<std::string> out;
    // Tags numbered 0 through mobile_user come first, in numeric order. Then come the subtype= and
    // type= entries, and stream and content_stream_like last, giving a fixed output order.
    for (unsigned t = 0; t <= static_cast<unsigned>(Tag::mobile_user); ++t) {
        if (fixed_tags.has(static_cast<Tag>(t))) out.emplace_back(to_text(static_cast<Tag>(t)));
    }
    if (subtype_name) out.push_back("subtype=" + *subtype_name);
    if (type_name) out.push_back("type=" + *type_name);
    if (fixed_tags.has(Tag::stream)) out.emplace_back(to_text(Tag::stream));
    if (fixed_tags.has(Tag::content_stream_like))
        out.emplace_back(to_text(Tag::content_stream_like));
    return out;
}

std::string_view variant_name(const TrailerValue& value) {
    // Index 0 is Boolean, 1 is Integer, and any other alternative is Reference.
    switch (value.index()) {
        case 0:
            return "Boolean";
        case 1:
            return "Integer";
        default:
            return "Reference";
    }
}

void TrailerInfo::set(std::string key, TrailerValue value) {
    // Linear search. A repeated key replaces its value in place, so keys keep their
    // first-insertion order.
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const TrailerValue* TrailerInfo::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// A missing label counts as 0.
std::uint64_t CountMap::get(std::string_view key) const {
    for (const auto& [label, n] : entries_) {
        if (label == key) return n;
    }
    return 0;
}

const RevisionDetails& Revision::details() const {
    // One shared empty instance serves every revision without details.
    static const RevisionDetails kEmpty;
    return details_ ? *details_ : kEmpty;
}

void Revision::set_details(RevisionDetails details) {
    // Empty details drop the pointer rather than holding an empty block. The block is shared and
    // const, so copies of a Revision share it without copying.
    if (details.empty()) {
        details_.reset();
    } else {
        details_ = std::make_shared<const RevisionDetails>(std::move(details));
    }
}

std::string_view to_text(AssessmentLabel label) {
    switch (label) {
        case AssessmentLabel::likely_annotation_only:
            return "likely_annotation_only";
        case AssessmentLabel::content_affecting_or_mixed:
            return "content_affecting_or_mixed";
        case AssessmentLabel::structural_or_metadata_only:
            return "structural_or_metadata_only";
        case AssessmentLabel::generic:
            return "generic";
    }
    return "generic";
}

namespace {

// A binary search, which needs entries sorted by reference as the constructor and insert_or_assign
// keep them.
auto lower_bound_of(const LargeVector<ObjectMap::value_type>& entries, const ObjectRef& ref) {
    return std::lower_bound(
        entries.begin(), entries.end(), ref,
        [](const ObjectMap::value_type& entry, const ObjectRef& key) { return entry.first < key; });
}

}  // namespace

ObjectMap::ObjectMap(LargeVector<value_type> entries) : entries_(std::move(entries)) {
    auto by_ref = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    // Scans produce objects mostly in ascending order already.
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_ref)) {
        std::sort(entries_.begin(), entries_.end(), by_ref);
    }
}

ObjectMap::const_iterator ObjectMap::find(const ObjectRef& ref) const {
    auto it = lower_bound_of(entries_, ref);
    return it != entries_.end() && it->first == ref ? it : entries_.end();
}

// Replaces the occurrence for an existing reference, or else inserts at its sorted place. This
// keeps the order without a re-sort, at the cost of shifting later entries.
void ObjectMap::insert_or_assign(const ObjectRef& ref, OccurrenceHandle occurrence) {
    auto it = lower_bound_of(entries_, ref);
    if (it != entries_.end() && it->first == ref) {
        entries_[static_cast<std::size_t>(it - entries_.begin())].second = std::move(occurrence);
    } else {
        entries_.emplace(it, ref, std::move(occurrence));
    }
}

const ObjectOccurrence* PdfDocument::find(const ObjectRef& ref) const {
    auto it = objects.find(ref);
    return it == objects.end() ? nullptr : it->second.get();
}

// Half-open by offset: start_offset is included and end_offset excluded. For example, start 100
// and end 500 over definitions at 50, 120, 480 and 500 give the two at 120 and 480.
std::span<const ObjectOccurrence> PdfDocument::definitions_in(const Revision& revision) const {
    // Without a definitions list, the span is empty.
    if (!definitions) return {};
    // The list is in file order, so a revision's definitions lie together.
    const auto before = [](const ObjectOccurrence& occurrence, std::uint64_t offset) {
        return occurrence.offset < offset;
    };
    auto first =
        std::lower_bound(definitions->begin(), definitions->end(), revision.start_offset, before);
    auto last = std::lower_bound(first, definitions->end(), revision.end_offset, before);
    return {first, last};
}

}  // namespace ostrel
