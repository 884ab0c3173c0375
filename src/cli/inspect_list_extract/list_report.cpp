/*
 * Formats the list command's report from a scanned PdfDocument, either as a text block per
 * revision or as a JSON array with one object per revision. write_list_text filters revisions
 * through the sorted selection and ends with a fixed interpretation note. write_list_json renders
 * each revision with PrettyJson into a reused string and passes it to JsonArrayWriter, which
 * frames the array. Both write one revision at a time and check the stop token before each, so a
 * stop request ends the report between revisions.
 */
#include "cli/inspect_list_extract/list_report.hpp"

#include <algorithm>
#include <string_view>

#include "cli/report_output/json_array_writer.hpp"
#include "cli/report_output/pretty_json.hpp"

namespace ostrel::cli {
namespace {

// {"added": 3, "redefined": 1} in the map's own order; {} when empty.
void append_count_map(std::string& text, const CountMap& counts) {
    text += '{';
    bool first = true;
    for (const auto& [key, count] : counts) {
        // The first entry gets no separating comma.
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
    if (!options.revision_index) return std::nullopt;
    std::vector<std::uint64_t> wanted = *options.revision_index;
    // A sorted copy leaves the caller's order alone and lets write_list_text test membership with
    // binary_search.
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

void write_count_map(PrettyJson& json, const CountMap& counts) {
    json.begin_object();
    for (const auto& [key, count] : counts) json.key(key).number(count);
    json.end_object();
}

void write_trailer_value(PrettyJson& json, const TrailerValue& value) {
    json.begin_object();
    // The variant is tested for bool, then int64, and anything else is read as a TrailerReference.
    // This gives tagged objects such as {"Integer": 5} or {"Reference": {"id": {"obj_num": 3,
    // "gen_num": 0}}}.
    if (const bool* flag = std::get_if<bool>(&value)) {
        json.key("Boolean").boolean(*flag);
    } else if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
        json.key("Integer").number(*number);
    } else {
        const ObjectRef& id = std::get<TrailerReference>(value).id;
        json.key("Reference").begin_object().key("id").begin_object();
        json.key("obj_num").number(std::uint64_t{id.obj_num});
        json.key("gen_num").number(std::uint64_t{id.gen_num});
        json.end_object().end_object();
    }
    json.end_object();
}

// One revision's object, as an element of the report's array.
void write_revision(std::string& text, const Revision& revision) {
    // The 1 places the object one level deep, inside the report's array.
    PrettyJson json(text, 1);
    json.begin_object();
    json.key("index").number(std::uint64_t{revision.index});
    json.key("start_offset").number(std::uint64_t{revision.start_offset});
    json.key("end_offset").number(std::uint64_t{revision.end_offset});
    const RevisionAssessment& assessment = revision.assessment();
    json.key("assessment").begin_object();
    json.key("label").string(to_text(assessment.label));
    json.key("annotation_objects").number(std::uint64_t{assessment.annotation_objects});
    json.key("content_objects").number(std::uint64_t{assessment.content_objects});
    json.key("structural_objects").number(std::uint64_t{assessment.structural_objects});
    json.end_object();
    json.key("action_counts");
    write_count_map(json, revision.action_counts());
    json.key("kind_counts");
    write_count_map(json, revision.kind_counts());
    json.key("trailer").begin_object();
    // Entries follow the trailer map's own iteration order.
    for (const auto& [key, value] : revision.trailer()) {
        json.key(key);
        write_trailer_value(json, value);
    }
    json.end_object();
    json.end_object();
}

}  // namespace

CommandStatus write_list_text(const PdfDocument& document, const ListArgs& options, OutputSink& out,
                              std::stop_token stop) {
    std::string header = "Revisions found: " + std::to_string(document.revisions.size()) + "\n\n";
    if (CommandStatus s = print_lines(out, header); !s.ok()) return s;

    const std::optional<std::vector<std::uint64_t>> wanted = selection(options);
    std::string block;
    for (const Revision& revision : document.revisions) {
        // Revisions outside the selection are skipped; selected numbers the document lacks match
        // nothing and are dropped without notice.
        if (wanted && !std::binary_search(wanted->begin(), wanted->end(), revision.index)) continue;
        // Placed after the filter, so the stop check runs once per printed revision.
        if (stop.stop_requested()) return Error::cancelled();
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

CommandStatus write_list_json(const PdfDocument& document, OutputSink& out, std::stop_token stop) {
    // Keys and kind names are ASCII letters and digits (kind names are read
    // as such), so no text needs escaping that could fail half-way.
    std::string text;
    // Each element is handed on as soon as it is rendered; finish closes the array.
    JsonArrayWriter array(out);
    for (const Revision& revision : document.revisions) {
        if (stop.stop_requested()) return Error::cancelled();
        // The string is reused for every revision, so each must be cleared before its object is
        // rendered.
        text.clear();
        write_revision(text, revision);
        if (CommandStatus s = array.add(text); !s.ok()) return s;
    }
    return array.finish();
}

}  // namespace ostrel::cli
