// The history document "ostrel-history/1" written as text as it is made: the
// same bytes as core/history's tree dumped with two spaces, without the tree
// (a file of many objects makes a document of tens of megabytes).
#pragma once

#include <string>

#include "cli/report_output/pretty_json.hpp"
#include "core/history/history.hpp"

namespace ostrel::cli {

// Appends the document to `text`, without a final line end: indented as the
// tree's dump(2), or compact as its dump().
void write_history_json(const history::History& history, std::string& text,
                        PrettyJson::Layout layout = PrettyJson::Layout::indented);

}  // namespace ostrel::cli
