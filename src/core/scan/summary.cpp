/*
 * Builds a plain-text report of a scanned document: its path, how many revisions and objects it
 * has, one line per revision with its byte range and trailer key count, then one sample object.
 * The sample line also carries a trailer_type label taken from the first revision's trailer.
 */
#include "core/scan/summary.hpp"

namespace ostrel {

std::string document_summary(const PdfDocument& document) {
    auto number = [](std::uint64_t n) { return std::to_string(n); };
    std::string text;
    text += "Document: " + document.path + "\n";
    text += "Revisions: " + number(document.revisions.size()) + "\n";
    text += "Total Objects: " + number(document.objects.size()) + "\n";
    // Revisions are listed in the order the vector holds them.
    for (const Revision& r : document.revisions) {
        text += "  Revision " + number(r.index) + ": Offset " + number(r.start_offset) + ".." +
                number(r.end_offset) + ", Trailer keys: " + number(r.trailer().size()) + "\n";
    }
    if (!document.objects.empty()) {
        // Any entry will do: the map has no order.
        const ObjectOccurrence& sample = *document.objects.begin()->second;
        std::string trailer_type = "None";
        if (!document.revisions.empty()) {
            const TrailerInfo& trailer = document.revisions.front().trailer();
            // The label is for whichever entry begin() yields first in the first revision's
            // trailer; no revisions or an empty trailer leave "None".
            if (!trailer.empty()) trailer_type = std::string(variant_name(trailer.begin()->second));
        }
        text +=
            "Sample Object: " + number(sample.obj_num) + " " + number(sample.gen_num) +
            " at offset " + number(sample.offset) + ", kind: " + std::string(sample.kind_label()) +
            ", body_size: " + number(sample.body_size) + ", trailer_type: " + trailer_type + "\n";
    }
    return text;
}

}  // namespace ostrel
