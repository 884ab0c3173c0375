/*
 * Prints the inspect report as text, one block per revision. run_inspect reads the file and builds
 * a FileIndex in one pass. Each position of the end marker closes a revision, whose bytes run from
 * the previous revision's end to revision_end. revision_block then looks up that revision's
 * trailer numbers and annotation-marker counts in the index. The header, each block and the
 * closing interpretation are written in turn, and the first failed write ends the command.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/source_file.hpp"
#include "core/scan/byte_ops.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/markers.hpp"

namespace ostrel::cli {
namespace {

constexpr std::string_view kInterpretation =
    "Interpretation:\n"
    "  A later revision is a good rollback candidate only if it adds unwanted\n"
    "  annotation-related markers and does not contain changes you need to keep.\n";

std::string number_or_none(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : "None";
}

void add_line(std::string& block, std::string_view label, std::string_view value) {
    block += label;
    block += value;
    block += '\n';
}

// The block of one revision: its figures, one per line, then an empty line.
std::string revision_block(const FileIndex& index, std::uint64_t number, ByteRange revision,
                           std::uint64_t marker) {
    // Only the region trailer_region gives for this marker is searched, and the first /Prev and
    // /Size numbers the index holds inside it are taken; a missing one prints as None.
    ByteRange trailer = trailer_region(index, marker, kInspectTrailerLookback);
    std::optional<std::int64_t> prev =
        capture_integer(index.first_number_in(index.prevs(), trailer));
    std::optional<std::int64_t> size =
        capture_integer(index.first_number_in(index.sizes(), trailer));
    // Zero-initialised so that a marker absent from the revision prints 0; total is the sum, e.g.
    // counts 2, 0 and 3 give 5.
    std::array<std::uint64_t, kAnnotationMarkers.size()> counts{};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = index.count_in(kAnnotationMarkers[i].needle, revision);
        total += counts[i];
    }

    std::string block;
    block.reserve(384);
    add_line(block, "Revision ", std::to_string(number));
    add_line(block, "  byte_range: ",
             std::to_string(revision.begin) + ".." + std::to_string(revision.end));
    add_line(block, "  length: ", std::to_string(revision.size()));
    add_line(block, "  trailer_prev: ", number_or_none(prev));
    add_line(block, "  trailer_size: ", number_or_none(size));
    add_line(block, "  suspicious_marker_total: ", std::to_string(total));
    for (std::size_t i = 0; i < counts.size(); ++i) {
        block += "  ";
        add_line(block, kAnnotationMarkers[i].name, ": " + std::to_string(counts[i]));
    }
    // This empty line separates the block from the next block and from the interpretation text.
    block += '\n';
    return block;
}

}  // namespace

CommandStatus run_inspect(const InspectArgs& args, OutputSink& out) {
    Result<FileBytes> bytes = read_source(args.pdf);
    if (!bytes) return std::move(bytes).error();
    // One pass finds the markers, the trailer keys and numbers and every
    // annotation marker; each revision's figures are then looked up.
    const FileIndex index = FileIndex::build(bytes->view());
    const auto& markers = index.positions(Needle::eof);
    // With no end marker there is no revision to report, so the error comes before anything is
    // printed.
    if (markers.empty()) return Error(kNoMarkersMessage);

    std::string header = "Revisions found: " + std::to_string(markers.size()) + "\n";
    if (CommandStatus s = print_lines(out, header + "\n"); !s.ok()) return s;

    // Revisions tile the file: revision 1 starts at byte 0, and if revision_end gives 1200 for the
    // first marker, revision 2 starts at 1200.
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        std::uint64_t end = revision_end(bytes->view(), markers[i]);
        std::string block = revision_block(index, i + 1, {start, end}, markers[i]);
        if (CommandStatus s = print_lines(out, block); !s.ok()) return s;
        start = end;
    }

    return print_lines(out, kInterpretation);
}

}  // namespace ostrel::cli
