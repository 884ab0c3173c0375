/*
 * Sorts a revision's definitions by kind and tag into annotation, content and structural counts,
 * then labels the revision from those counts. Each definition goes through three separate tests,
 * one per count, and nothing stops one definition from adding to more than one count. The label
 * then looks at the counts in a fixed order.
 */
#include "core/scan/assess.hpp"

#include <array>
#include <string_view>

namespace ostrel {
namespace {

// A definition with any of these tags counts as annotation-related whatever its kind.
constexpr std::array<Tag, 4> kAnnotationTags = {Tag::annots_ref, Tag::apple_draw, Tag::apple_extras,
                                                Tag::apple_v2};
constexpr std::array<ObjectKind, 6> kContentKinds = {
    ObjectKind::font,         ObjectKind::font_descriptor, ObjectKind::xobject,
    ObjectKind::form_xobject, ObjectKind::image_xobject,   ObjectKind::stream_object};
constexpr std::array<ObjectKind, 5> kStructuralKinds = {
    ObjectKind::page, ObjectKind::pages_tree, ObjectKind::catalog, ObjectKind::xref_stream,
    ObjectKind::linearization};

template <class List>
bool is_one_of(const List& list, ObjectKind kind) {
    for (auto member : list) {
        if (member == kind) return true;
    }
    return false;
}

bool is_annotation_related(const ObjectOccurrence& o) {
    if (o.kind == ObjectKind::annot) return true;
    for (Tag tag : kAnnotationTags) {
        if (o.fixed_tags.has(tag)) return true;
    }
    return false;
}

bool is_content_related(const ObjectOccurrence& o) {
    // A content tag makes a definition content-related even when its kind is not in kContentKinds.
    if (o.fixed_tags.has(Tag::contents_ref) || o.fixed_tags.has(Tag::content_stream_like))
        return true;
    // A content kind that points at annotations is taken as an annotation holder.
    return is_one_of(kContentKinds, o.kind) && !o.fixed_tags.has(Tag::annots_ref);
}

bool is_structural(const ObjectOccurrence& o) { return is_one_of(kStructuralKinds, o.kind); }

}  // namespace

RevisionAssessment assess_revision(std::span<const ObjectOccurrence> occurrences) {
    RevisionAssessment result;
    for (const ObjectOccurrence& o : occurrences) {
        // Each test gives 0 or 1, so a definition with kind annot and tag contents_ref adds one to
        // both counts.
        result.annotation_objects += is_annotation_related(o);
        result.content_objects += is_content_related(o);
        result.structural_objects += is_structural(o);
    }
    // Content comes before annotations, so a revision with one font and one annot is
    // content_affecting_or_mixed, not likely_annotation_only.
    if (occurrences.empty())
        result.label = AssessmentLabel::generic;
    else if (result.content_objects > 0)
        result.label = AssessmentLabel::content_affecting_or_mixed;
    else if (result.annotation_objects > 0)
        result.label = AssessmentLabel::likely_annotation_only;
    else if (result.structural_objects > 0)
        result.label = AssessmentLabel::structural_or_metadata_only;
    else
        result.label = AssessmentLabel::generic;
    return result;
}

}  // namespace ostrel
