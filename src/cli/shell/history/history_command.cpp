#include "cli/command_line/commands.hpp"
#include "cli/shell/history/history_json_text.hpp"
#include "cli/shell/history/history_report.hpp"
#include "core/history/history.hpp"

namespace ostrel::cli {

CommandStatus run_history(const HistoryArgs& args, OutputSink& out, std::stop_token stop) {
    Result<history::History> history = history::read_history(args.pdf, stop);
    if (!history) return std::move(history).error();
    if (!args.json) return print_lines(out, history_text(*history));
    // Written as it is made; a path that is not UTF-8 is shown with replacement characters.
    std::string text;
    write_history_json(*history, text);
    text += '\n';
    return print(out, text);
}

}  // namespace ostrel::cli
