// Scans arbitrary bytes and checks that whatever comes back is a consistent
// document: any input must give one, or one of the scan's failure messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/scan/scanner.hpp"
#include "fuzz_support.hpp"

using ostrel::fuzzing::require;

namespace {

// Accepts only the two messages listed here; any other failure message aborts the run through
// require.
void check_failure(const ostrel::Error& error) {
    const std::string& message = error.message();
    require(message == "No %%EOF markers found. Not a valid PDF." ||
                message == "number too large to fit in target type",
            "a scan of bytes fails only with its own messages");
}

// `length` is the size of the scanned input, so every revision must end at or before it.
void check_document(const ostrel::PdfDocument& document, std::size_t length) {
    require(!document.revisions.empty(), "at least one revision");
    std::uint64_t expected_start = 0;
    // Revisions must tile the bytes from offset 0 with no gap or overlap: after a revision
    // covering [0, 100), the next must start at 100.
    for (std::size_t i = 0; i < document.revisions.size(); ++i) {
        const auto& revision = document.revisions[i];
        require(revision.index == i + 1, "revisions are numbered from 1 in order");
        require(revision.start_offset == expected_start, "revisions are contiguous");
        require(revision.end_offset > revision.start_offset, "revisions are not empty");
        require(revision.end_offset <= length, "revisions lie inside the file");
        std::uint64_t actions = 0, kinds = 0;
        // Both maps count the same revision's objects, only grouped differently, so their totals
        // must match.
        for (const auto& [key, n] : revision.action_counts()) actions += n;
        for (const auto& [key, n] : revision.kind_counts()) kinds += n;
        require(actions == kinds, "action and kind counts agree");
        const ostrel::RevisionAssessment& assessment = revision.assessment();
        // Each assessment count is a subset of the revision's objects, so each is bounded by the
        // action total.
        require(assessment.annotation_objects <= actions && assessment.content_objects <= actions &&
                    assessment.structural_objects <= actions,
                "assessment counts are bounded by the objects");
        expected_start = revision.end_offset;
    }
    // After the revision loop, `expected_start` holds the end of the last revision. Each body must
    // therefore end there, not merely inside the input; bytes after the last revision hold no
    // bodies.
    for (const auto& [ref, occurrence] : document.objects) {
        require(ref == occurrence->ref(), "objects are filed under their own reference");
        require(occurrence->offset < occurrence->body_offset, "a body follows its header");
        require(occurrence->body_offset + occurrence->body_size <= expected_start,
                "bodies lie inside the revisions");
        require(!occurrence->kind_label().empty(), "every object has a kind");
    }
}

}  // namespace

// Scans the bytes in memory through scan_bytes, so unlike the file-based fuzzers it writes no
// temporary file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto document = ostrel::scan_bytes(bytes, "fuzz.pdf");
    if (document) {
        check_document(*document, size);
    } else {
        check_failure(document.error());
    }
    return 0;
}
