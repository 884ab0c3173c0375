// Judging a revision from the kinds and tags of the definitions it holds.
#pragma once

#include <span>

#include "core/model.hpp"

namespace ostrel {

// Counts the annotation-related, content-related and structural definitions
// (one definition may count under several) and picks the label: no
// definitions, generic; any content, content_affecting_or_mixed; else any
// annotation, likely_annotation_only; else any structure,
// structural_or_metadata_only; else generic.
RevisionAssessment assess_revision(std::span<const ObjectOccurrence> occurrences);

}  // namespace ostrel
