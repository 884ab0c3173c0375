#include "cli/command_line/commands.hpp"
#include "cli/shell/history/history_report.hpp"
#include "core/history/history.hpp"
#include "core/history/history_json.hpp"

namespace ostrel::cli {

CommandStatus run_history(const HistoryArgs& args, OutputSink& out) {
    Result<history::History> history = history::read_history(args.pdf);
    if (!history) return std::move(history).error();
    if (!args.json) return print_lines(out, history_text(*history));
    // A path that is not UTF-8 is shown with replacement characters.
    return print(out, history::to_json(*history).dump(2, ' ', false,
                                                      nlohmann::json::error_handler_t::replace) +
                          "\n");
}

}  // namespace ostrel::cli
