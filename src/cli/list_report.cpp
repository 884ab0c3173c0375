/*
 * Formats the list command's report from a scanned PdfDocument. It gives either a text block per
 * selected revision followed by a fixed interpretation note, or the JSON built by revisions_json
 * dumped as one string. The text form writes each revision as soon as it is built. The JSON form
 * is rendered whole before anything is printed, and nlohmann exceptions are turned into an Error.
 */
#include "cli/list_report.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/revision_json.hpp"

namespace ostrel::cli {
namespace {

// {"added": 3, "redefined": 1} in the map's own order; {} when empty.
void append_count_map(std::string& text, const CountMap& counts) {
    text += '{';
    bool first = true;
    for (const auto& [key, count] : counts) {
        text += first ? "\"" : ", \"";
        text += key;
        text += "\": ";
        text += std::to_string(count);
        first = false;
    }
    text += '}';
}

// The revision numbers to print, sorted; nothing when every revision is printed.
std::optional<std::vector<std::uint64_t>> selection(const ListArgs& options) {
    // No selection means every revision is printed.
    if (!options.revision_index) return std::nullopt;
    std::vector<std::uint64_t> wanted = *options.revision_index;
    // Sorted so that write_list_text can test membership with binary_search.
    std::sort(wanted.begin(), wanted.end());
    return wanted;
}

constexpr std::string_view kInterpretation =
    "Interpretation:\n"
    "  'added' means the object number appears for the first time in that revision.\n"
    "  'redefined' means the object number existed earlier and was replaced.\n"
    "  'repeated' means the same object bytes were appended again.\n"
    "  'likely_annotation_only' means the revision mostly changes annotations/pages' /Annots.\n"
    "  'content_affecting_or_mixed' means the revision likely changes visible page content.\n"
    "  'structural_or_metadata_only' means structural or metadata changes only.\n";

using Json = nlohmann::ordered_json;

}  // namespace

CommandStatus write_list_text(const PdfDocument& document, const ListArgs& options,
                              OutputSink& out) {
    std::string header = "Revisions found: " + std::to_string(document.revisions.size()) + "\n\n";
    if (CommandStatus s = print_lines(out, header); !s.ok()) return s;

    const std::optional<std::vector<std::uint64_t>> wanted = selection(options);
    std::string block;
    for (const Revision& revision : document.revisions) {
        // Selected numbers the document lacks match nothing and are skipped without notice.
        if (wanted && !std::binary_search(wanted->begin(), wanted->end(), revision.index)) continue;
        const RevisionAssessment& assessment = revision.assessment();
        // One buffer is reused across revisions, keeping its capacity.
        block.clear();
        block += "Revision " + std::to_string(revision.index) + "\n";
        block += "  byte_range: " + std::to_string(revision.start_offset) + ".." +
                 std::to_string(revision.end_offset) + "\n";
        block += "  length: " + std::to_string(revision.length()) + "\n";
        block += "  action_counts: ";
        append_count_map(block, revision.action_counts());
        block += "\n  kind_counts: ";
        append_count_map(block, revision.kind_counts());
        block += "\n  assessment: ";
        block += to_text(assessment.label);
        block +=
            "\n  assessment_counts: annotation=" + std::to_string(assessment.annotation_objects) +
            " content=" + std::to_string(assessment.content_objects) +
            " structural=" + std::to_string(assessment.structural_objects) + "\n";
        // The object-list hint is left out in summary mode and, unless show_baseline is set, for
        // revision 1.
        if (!options.summary_only && (options.show_baseline || revision.index != 1)) {
            block += "  (Object list available in JSON mode or via SDK)\n";
        }
        block += '\n';
        if (CommandStatus s = print_lines(out, block); !s.ok()) return s;
    }
    return print_lines(out, kInterpretation);
}

Result<std::string> render_list_json(const PdfDocument& document) {
    try {
        // dump(2) indents by two spaces; the added line feed ends the last line, as the output
        // sink expects complete lines.
        return revisions_json(document).dump(2) + "\n";
    } catch (const Json::exception& error) {
        return Error(error.what());
    }
}

}  // namespace ostrel::cli
