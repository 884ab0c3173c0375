// Classifying the definitions of one scan, each distinct evidence once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/model.hpp"
#include "core/scan/classify.hpp"
#include "core/scan/occurrence_arena.hpp"

namespace ostrel {

// Objects of a file fall into few classes: each distinct evidence is
// classified once and its texts made once, in the scan's text pool.
class ClassificationMemo {
  public:
    explicit ClassificationMemo(TextPool& texts) : texts_(texts) {}

    // Sets the kind, tags and names of `occurrence` from its body's evidence,
    // whose names are views into the scanned bytes.
    void classify(const BodyEvidence& evidence, ObjectOccurrence& occurrence);

  private:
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
        std::size_t operator()(const EvidenceKey& key) const noexcept;
    };

    const Classified& classified(const BodyEvidence& evidence);

    TextPool& texts_;
    std::optional<BodyEvidence> last_evidence_;
    const Classified* last_ = nullptr;  // unordered_map entries stay where they are
    std::unordered_map<EvidenceKey, Classified, EvidenceKeyHash> classes_;
};

}  // namespace ostrel
