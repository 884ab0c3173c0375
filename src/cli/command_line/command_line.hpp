// The ostrel command table and the typed record a parsed command line becomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::cli {

struct InspectArgs {
    std::string pdf;
    bool json = false;  // the shell command's --json; run_cli's table has no such option
};

struct ListArgs {
    std::string pdf;
    // Absent when -r was not given; otherwise the values in the order given.
    std::optional<std::vector<std::uint64_t>> revision_index;
    bool show_baseline = false;
    std::uint64_t max_details = 4;
    bool json = false;
    bool summary_only = false;
    // The shell command's: a selected revision that the file lacks is a failure.
    bool missing_revision_fails = false;
};

struct ExtractArgs {
    std::string pdf;
    std::optional<std::uint64_t> revision_index;
    std::optional<std::uint64_t> end_offset;
    std::string output;
    bool force = false;
};

// The parsed command line: one record per subcommand.
using Cli = std::variant<InspectArgs, ListArgs, ExtractArgs>;

// What the parser shows instead of a command to run: its rendered error
// (error line, usage, hint) or the help that was asked for. Plain text, no
// terminal control sequences, no final line feed.
struct ParserText {
    std::string text;
    bool is_help = false;  // help that was asked for, not an error
};

// Parses a process-style argument vector: `args[0]` is the program name,
// of which only the file-name part is used, in usage lines ("ostrel" when
// there is none). Help is shown for -h/--help on any command, for the help
// subcommand, and when nothing follows the program name. Paths are kept
// exactly as written.
std::variant<Cli, ParserText> parse_command_line(const std::vector<std::string>& args);

// The shell command's own requests beside run_cli's three commands.
struct VersionRequest {};

// `triage PATH... [--jsonl OUT] [-f] [--jobs N]`: every PDF under the paths.
struct TriageArgs {
    std::vector<std::string> paths;
    std::optional<std::string> jsonl;  // the records' file; standard output when absent
    bool force = false;                // --jsonl may replace an existing file
    unsigned jobs = 0;                 // worker threads; 0: one per core
    bool no_history = false;           // records without the structural history
};

struct HistoryArgs {
    std::string pdf;
    bool json = false;
};

// Exactly one of version and signature is given.
struct RestoreArgs {
    std::string pdf;
    std::optional<std::uint64_t> version;
    std::optional<std::uint64_t> signature;
    std::string output;
    bool force = false;
};

// What the `ostrel` shell command runs: a command of run_cli's table, or
// one that only the shell command offers.
using ShellCommand = std::variant<InspectArgs, ListArgs, ExtractArgs, VersionRequest, TriageArgs,
                                  HistoryArgs, RestoreArgs>;

// Parses with the shell command's table: run_cli's table and, beside it,
// the options and subcommands that only the shell command has (--version,
// triage, history, restore).
std::variant<ShellCommand, ParserText> parse_shell_command_line(
    const std::vector<std::string>& args);

}  // namespace ostrel::cli
