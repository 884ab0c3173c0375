/*
 * Runs the list command: scans the document, optionally fails when a requested revision number is
 * outside it, then hands the document to the JSON or text report writer. check_selection gathers
 * each out-of-range requested number once, in the order given, into one error message.
 */
#include <algorithm>
#include <string>

#include "cli/command_line/commands.hpp"
#include "cli/inspect_list_extract/list_report.hpp"
#include "core/scan/scanner.hpp"

namespace ostrel::cli {
namespace {

// "Revision 5 not found (the file has 3 revisions)", naming every selected
// revision that the document lacks; success when it has them all.
Status check_selection(const PdfDocument& document, const ListArgs& args) {
    if (!args.revision_index) return {};
    std::vector<std::uint64_t> missing;
    for (std::uint64_t index : *args.revision_index) {
        // Revision numbers are one-based: in a 3-revision file, 0 and 4 are missing.
        bool absent = index < 1 || index > document.revisions.size();
        // Duplicates are named once: asking for 5, 5 and 7 in a 3-revision file gives "Revisions
        // 5, 7 not found (the file has 3 revisions)".
        if (absent && std::find(missing.begin(), missing.end(), index) == missing.end()) {
            missing.push_back(index);
        }
    }
    if (missing.empty()) return {};
    std::string message = missing.size() == 1 ? "Revision " : "Revisions ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) message += ", ";
        message += std::to_string(missing[i]);
    }
    const std::size_t count = document.revisions.size();
    message += " not found (the file has " + std::to_string(count) +
               (count == 1 ? " revision)" : " revisions)");
    return Error(message);
}

}  // namespace

CommandStatus run_list(const ListArgs& args, OutputSink& out, std::stop_token stop) {
    Result<PdfDocument> document = scan_document(args.pdf, stop);
    if (!document) return std::move(document).error();
    // Without this flag, out-of-range numbers match nothing in the text report and are ignored.
    if (args.missing_revision_fails) {
        if (Status selected = check_selection(*document, args); !selected) {
            return std::move(selected).error();
        }
    }
    if (args.json) return write_list_json(*document, out, stop);
    return write_list_text(*document, args, out, stop);
}

}  // namespace ostrel::cli
