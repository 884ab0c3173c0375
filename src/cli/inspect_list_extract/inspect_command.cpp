/*
 * Reports, for each revision of a file, its byte range, the first prev and size numbers found in
 * the trailer region before its end marker, and how often each annotation marker occurs inside it.
 * The report is either text blocks or a JSON array. run_inspect builds a FileIndex in one scan,
 * then walks the end markers in order. figures_of looks each revision's numbers up in the index,
 * and text_block or json_object formats them. Output goes out revision by revision, so a failed
 * write or a stop request ends the report early.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line/commands.hpp"
#include "cli/report_output/json_array_writer.hpp"
#include "cli/report_output/pretty_json.hpp"
#include "core/platform/source_file.hpp"
#include "core/scan/byte_ops.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/markers.hpp"

namespace ostrel::cli {
namespace {

constexpr std::string_view kInterpretation =
    "Interpretation:\n"
    "  A later revision is a good rollback candidate only if it adds unwanted\n"
    "  annotation-related markers and does not contain changes you need to keep.\n";

// What the report says about one revision.
struct RevisionFigures {
    // One-based position of the revision among the end markers.
    std::uint64_t number = 0;
    ByteRange range;
    // Empty when the trailer region holds no matching number or as_int64 rejects it; printed as
    // None or null.
    std::optional<std::int64_t> prev;
    std::optional<std::int64_t> size;
    // One count per entry of kAnnotationMarkers, in that order; total is their sum.
    std::array<std::uint64_t, kAnnotationMarkers.size()> counts{};
    std::uint64_t total = 0;
};

// `marker` locates the revision's end marker, from which the trailer region is looked back, while
// the marker counts cover the whole `revision` range.
RevisionFigures figures_of(const FileIndex& index, std::uint64_t number, ByteRange revision,
                           std::uint64_t marker) {
    RevisionFigures figures;
    figures.number = number;
    figures.range = revision;
    ByteRange trailer = trailer_region(index, marker, kInspectTrailerLookback);
    // The region ends with its marker, whose bytes are no digits: no number runs past it.
    auto number_in = [&](const LargeVector<NumberMatch>& matches) -> std::optional<std::int64_t> {
        const NumberMatch* match = index.first_number_in(matches, trailer);
        return match ? as_int64(match->value) : std::nullopt;
    };
    figures.prev = number_in(index.prevs());
    figures.size = number_in(index.sizes());
    for (std::size_t i = 0; i < figures.counts.size(); ++i) {
        figures.counts[i] = index.count_in(kAnnotationMarkers[i].needle, revision);
        figures.total += figures.counts[i];
    }
    return figures;
}

std::string number_or_none(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : "None";
}

void add_line(std::string& block, std::string_view label, std::string_view value) {
    block += label;
    block += value;
    block += '\n';
}

// The text block of one revision: its figures, one per line, then an empty line.
std::string text_block(const RevisionFigures& figures) {
    std::string block;
    // Reserved up front to limit reallocations while the lines are appended.
    block.reserve(384);
    add_line(block, "Revision ", std::to_string(figures.number));
    add_line(block, "  byte_range: ",
             std::to_string(figures.range.begin) + ".." + std::to_string(figures.range.end));
    add_line(block, "  length: ", std::to_string(figures.range.size()));
    add_line(block, "  trailer_prev: ", number_or_none(figures.prev));
    add_line(block, "  trailer_size: ", number_or_none(figures.size));
    add_line(block, "  suspicious_marker_total: ", std::to_string(figures.total));
    for (std::size_t i = 0; i < figures.counts.size(); ++i) {
        block += "  ";
        // Marker names carry no indent of their own, so two spaces are added here to line them up
        // with the other figures.
        add_line(block, kAnnotationMarkers[i].name, ": " + std::to_string(figures.counts[i]));
    }
    block += '\n';
    return block;
}

// The JSON object of one revision, as an element of the report's array: the
// text block's figures, null for None.
std::string json_object(const RevisionFigures& figures) {
    std::string text;
    // The 1 places the object one level deep, inside the report's array.
    PrettyJson json(text, 1);
    auto number_or_null = [&json](std::optional<std::int64_t> value) {
        if (value) {
            json.number(*value);
        } else {
            json.null();
        }
    };
    json.begin_object();
    json.key("index").number(figures.number);
    json.key("start_offset").number(figures.range.begin);
    json.key("end_offset").number(figures.range.end);
    json.key("length").number(figures.range.size());
    json.key("trailer_prev");
    number_or_null(figures.prev);
    json.key("trailer_size");
    number_or_null(figures.size);
    json.key("suspicious_marker_total").number(figures.total);
    json.key("markers").begin_object();
    for (std::size_t i = 0; i < figures.counts.size(); ++i) {
        json.key(kAnnotationMarkers[i].name).number(figures.counts[i]);
    }
    json.end_object();
    json.end_object();
    return text;
}

}  // namespace

CommandStatus run_inspect(const InspectArgs& args, OutputSink& out, std::stop_token stop) {
    Result<SourceReader> source = open_source(args.pdf, stop);
    if (!source) return std::move(source).error();
    // Checked once more before the full-file scan starts.
    if (stop.stop_requested()) return Error::cancelled();
    // One pass, through a window, finds the markers, the trailer keys and numbers
    // and every annotation marker; each revision's figures are then looked up.
    Result<FileIndex> built = FileIndex::build(source->bytes(), stop);
    if (!built) {
        if (built.error().is_cancelled()) return std::move(built).error();
        return Error("Failed to read " + args.pdf, std::move(built).error());
    }
    const FileIndex& index = *built;
    const auto& markers = index.positions(Needle::eof);
    if (markers.empty()) return Error(kNoMarkersMessage);

    // Created in both modes but used only when args.json is set; the text path writes straight to
    // out.
    JsonArrayWriter array(out);
    if (!args.json) {
        std::string header = "Revisions found: " + std::to_string(markers.size()) + "\n";
        if (CommandStatus s = print_lines(out, header + "\n"); !s.ok()) return s;
    }

    // The first revision starts at byte 0, and each later one starts at the previous end. For
    // example, ends 100 and 250 give ranges 0..100 and 100..250.
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        // The range end comes from the index, while markers[i] is passed separately for the
        // trailer lookup.
        std::uint64_t end = index.revision_end(i);
        RevisionFigures figures = figures_of(index, i + 1, {start, end}, markers[i]);
        CommandStatus written =
            args.json ? array.add(json_object(figures)) : print_lines(out, text_block(figures));
        if (!written.ok()) return written;
        start = end;
    }

    // JSON mode closes the array; text mode ends with the fixed interpretation note.
    return args.json ? array.finish() : print_lines(out, kInterpretation);
}

}  // namespace ostrel::cli
