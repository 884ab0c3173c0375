// The reports of the list command: a text summary per revision, or JSON.
#pragma once

#include <stop_token>
#include <string>

#include "cli/command_line/command_line.hpp"
#include "cli/command_line/command_status.hpp"
#include "cli/report_output/output_sink.hpp"
#include "core/error.hpp"
#include "core/model.hpp"

namespace ostrel::cli {

// The text report, written line by line. `revision_index`, `show_baseline`
// and `summary_only` of `options` select what is printed; `max_details`
// changes nothing, as no object is printed. Stops between revisions once
// `stop` is requested.
CommandStatus write_list_text(const PdfDocument& document, const ListArgs& options, OutputSink& out,
                              std::stop_token stop = {});

// The JSON report of every revision: nlohmann-json's two-space pretty form,
// then one line feed, written revision by revision.
CommandStatus write_list_json(const PdfDocument& document, OutputSink& out,
                              std::stop_token stop = {});

}  // namespace ostrel::cli
