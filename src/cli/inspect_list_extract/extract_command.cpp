/*
 * Extracts one revision of a file by copying every byte up to that revision's end into a new
 * output file. run_extract opens the source and finds the revision ends. cut_offset then picks one
 * end from the arguments, an existing output is refused unless forced, and write_prefix copies the
 * prefix.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_line/commands.hpp"
#include "cli/output_file/output_writing.hpp"
#include "core/platform/source_file.hpp"
#include "core/scan/revision_ends.hpp"

namespace ostrel::cli {
namespace {

// The end of the chosen revision. A revision index decides alone; an end
// offset must be one of the revision ends exactly.
Result<std::uint64_t> cut_offset(const ExtractArgs& args, const std::vector<std::uint64_t>& ends) {
    // A revision index is checked first, so it wins when both an index and an offset are given.
    if (args.revision_index) {
        std::uint64_t index = *args.revision_index;
        // Indices are one-based: with 3 ends, 1..3 are valid and 0 or 4 fail, while index 2
        // returns ends[1].
        if (index < 1 || index > ends.size()) {
            return Error("Revision index " + std::to_string(index) + " out of range (1.." +
                         std::to_string(ends.size()) + ")");
        }
        return ends[index - 1];
    }
    if (args.end_offset) {
        // Only an exact match is accepted, so the copy always stops on a revision boundary.
        if (std::find(ends.begin(), ends.end(), *args.end_offset) == ends.end()) {
            return Error("Offset " + std::to_string(*args.end_offset) +
                         " does not match any revision boundary");
        }
        return *args.end_offset;
    }
    return Error("Must provide either --revision-index or --end-offset");
}

}  // namespace

CommandStatus run_extract(const ExtractArgs& args, OutputSink& out, std::stop_token stop) {
    // Read in pieces, twice (the ends, then the copy): memory stays the same whatever the size.
    Result<SourceReader> source = open_source(args.pdf, stop);
    if (!source) return std::move(source).error();
    Result<std::vector<std::uint64_t>> ends = find_revision_ends(*source, stop);
    if (!ends) {
        // A cancellation is passed on unwrapped so the caller can still recognise it; other
        // failures are wrapped with the file name.
        if (ends.error().is_cancelled()) return std::move(ends).error();
        return Error("Failed to read " + args.pdf, std::move(ends).error());
    }
    if (ends->empty()) return Error(kNoMarkersMessage);

    Result<std::uint64_t> cut = cut_offset(args, *ends);
    if (!cut) return std::move(cut).error();

    // Checked before any byte is written; with --force an existing output is replaced.
    if (!args.force && output_exists(args.output)) {
        return Error("Output file " + args.output + " already exists. Use --force to overwrite.");
    }
    if (Status written = write_prefix(args.output, *source, args.pdf, *cut, stop); !written) {
        return std::move(written).error();
    }
    return print(out, "Successfully extracted revision to " + args.output + "\n");
}

}  // namespace ostrel::cli
