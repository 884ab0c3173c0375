/*
 * Runs the list command: scans the file, then writes either the text report or the whole JSON
 * report, rendered in memory as one string.
 */
#include "cli/commands.hpp"
#include "cli/list_report.hpp"
#include "core/scan/scanner.hpp"

namespace ostrel::cli {

CommandStatus run_list(const ListArgs& args, OutputSink& out) {
    Result<PdfDocument> document = scan_document(args.pdf);
    if (!document) return std::move(document).error();
    if (!args.json) return write_list_text(*document, args, out);

    Result<std::string> json = render_list_json(*document);
    if (!json) return std::move(json).error();
    return print(out, *json);
}

}  // namespace ostrel::cli
