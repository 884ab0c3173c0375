/*
 * Restores an earlier state of a PDF from its history, either the end of a chosen version or the
 * end of the bytes a chosen signature covers. run_restore opens the source whole, reads its
 * history (stoppable through the stop token) and resolves the end offset with restore_end. It then
 * refuses an existing output unless --force, hands the source and that offset to write_prefix, and
 * prints what was restored. Each step returns its error as soon as it fails.
 */
#include "cli/command_line/commands.hpp"
#include "cli/output_file/output_writing.hpp"
#include "core/history/history.hpp"
#include "core/platform/whole_source.hpp"

namespace ostrel::cli {
namespace {

// Where the chosen version or signature ends.
Result<std::uint64_t> restore_end(const RestoreArgs& args, const history::History& history) {
    // A version, when given, is used, and the signature is not looked at; otherwise
    // *args.signature is read, so one of the two must be set.
    if (args.version) {
        std::uint64_t index = *args.version;
        // Numbers are 1-based: with 3 versions, 1..3 pass and version 2 reads versions[1].
        if (index < 1 || index > history.versions.size()) {
            return Error("Version " + std::to_string(index) + " out of range (1.." +
                         std::to_string(history.versions.size()) + ")");
        }
        return history.versions[index - 1].end_offset;
    }
    std::uint64_t index = *args.signature;
    // Checked before the range so that a file without signatures does not get "out of range
    // (1..0)".
    if (history.signatures.empty()) return Error("The file has no signatures");
    if (index < 1 || index > history.signatures.size()) {
        return Error("Signature " + std::to_string(index) + " out of range (1.." +
                     std::to_string(history.signatures.size()) + ")");
    }
    const history::Signature& signature = history.signatures[index - 1];
    // A signed_end of 0 is taken as no usable range.
    if (signature.signed_end == 0) {
        return Error("Signature " + std::to_string(index) + " has no valid byte range");
    }
    return signature.signed_end;
}

}  // namespace

CommandStatus run_restore(const RestoreArgs& args, OutputSink& out, std::stop_token stop) {
    Result<WholeSource> source = WholeSource::open(args.pdf);
    if (!source) return std::move(source).error();
    Result<history::History> history = history::read_history(*source, args.pdf, stop);
    if (!history) return std::move(history).error();
    Result<std::uint64_t> end = restore_end(args, *history);
    if (!end) return std::move(end).error();
    // This comes after the history is read and the number is checked, so a bad number is reported
    // even when the output exists.
    if (!args.force && output_exists(args.output)) {
        return Error("Output file " + args.output + " already exists. Use --force to overwrite.");
    }
    if (Status written = write_prefix(args.output, *source, args.pdf, *end); !written) {
        return std::move(written).error();
    }
    std::string what = args.version
                           ? "version " + std::to_string(*args.version)
                           : "the bytes signature " + std::to_string(*args.signature) + " signed";
    return print(out, "Restored " + what + " to " + args.output + "\n");
}

}  // namespace ostrel::cli
