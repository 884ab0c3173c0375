/*
 * Sets an occurrence's kind, tags and names from its body's evidence, classifying each distinct
 * evidence once per scan. `classify` first compares with the previous evidence by view identity,
 * which skips building a key; otherwise `classified` looks up a key of owned strings. Only a first
 * sighting calls `classify_object` and interns its texts in the shared pool. The cached `last_`
 * pointer stays valid as the map grows, since its entries never move.
 */
#include "core/scan/classification_memo.hpp"

#include <functional>

namespace ostrel {
namespace {

// Names are views into the file, so the same view means the same match.
bool same_evidence(const BodyEvidence& a, const BodyEvidence& b) {
    auto same_view = [](std::optional<std::string_view> x, std::optional<std::string_view> y) {
        // Equal only when both are absent, or both view the same bytes with the same length; equal
        // text at another address just falls through to the map lookup.
        return x.has_value() == y.has_value() &&
               (!x || (x->data() == y->data() && x->size() == y->size()));
    };
    return a.needles == b.needles && a.content_stream_like == b.content_stream_like &&
           same_view(a.type_name, b.type_name) && same_view(a.subtype_name, b.subtype_name);
}

}  // namespace

void ClassificationMemo::classify(const BodyEvidence& evidence, ObjectOccurrence& occurrence) {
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

std::size_t ClassificationMemo::EvidenceKeyHash::operator()(const EvidenceKey& key) const noexcept {
    // Mixes both name hashes with the needle bits and the content flag into one value.
    std::size_t h =
        std::hash<std::string>()(key.type_name) * 31 + std::hash<std::string>()(key.subtype_name);
    return h * 131 + key.needles * 2 + key.content_stream_like;
}

const ClassificationMemo::Classified& ClassificationMemo::classified(const BodyEvidence& evidence) {
    auto name = [](std::optional<std::string_view> text) {
        // An absent name gets a marker key, so it never collides with a present empty name.
        return text ? std::string(*text) : std::string("\x01");
    };
    auto [entry, fresh] =
        classes_.try_emplace(EvidenceKey{evidence.needles, evidence.content_stream_like,
                                         name(evidence.type_name), name(evidence.subtype_name)});
    // Only a newly inserted, still default-built entry is filled in, so repeated evidence is never
    // classified again.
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

}  // namespace ostrel
