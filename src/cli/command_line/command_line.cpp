#include "cli/command_line/command_line.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <utility>

#include "cli/command_line/unsigned_argument.hpp"

namespace ostrel::cli {
namespace {

constexpr const char* kAbout =
    "A triage-and-recovery toolkit for PDFs saved with incremental updates.";

// The file-name part of the program name given as args[0].
std::string program_name(const std::vector<std::string>& args) {
    if (args.empty()) return "ostrel";
    const std::string& path = args.front();
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.empty() ? "ostrel" : name;
}

std::string without_final_newlines(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The command table together with the storage its arguments are read into.
// CLI::App can be neither copied nor moved, so a table lives where it is built.
class CommandTable {
  public:
    // `shell`: the table of the `ostrel` shell command, which adds its own
    // options and subcommands to run_cli's own.
    CommandTable(const std::string& program, bool shell) : app_(kAbout, program) {
        // Subcommands take the formatter of the table when they are added.
        app_.formatter(formatter_);
        // A missing subcommand is reported after parsing, so that an argument
        // the table does not define is reported by name first.
        app_.require_subcommand(0, 1);

        inspect_ = app_.add_subcommand("inspect",
                                       "Inspect PDF incremental revisions using raw byte scanning");
        add_pdf(*inspect_, inspect_args_.pdf, "Path to the PDF file to inspect");

        list_ = app_.add_subcommand("list", "List object-level changes per PDF revision");
        add_pdf(*list_, list_args_.pdf, "Path to the PDF file to inspect");
        list_revision_ = add_unsigned(*list_, "-r,--revision-index", list_revisions_,
                                      "Only show the selected 1-based revision", "REVISION_INDEX");
        // One value per occurrence, any number of occurrences.
        list_revision_->allow_extra_args(false);
        // run_cli's help of these two speaks of objects, which the text
        // report does not print; the shell's help says what they do.
        add_flag(*list_, "--show-baseline", list_args_.show_baseline,
                 shell ? "Also print the object-list pointer line for revision 1 "
                         "(the text report prints no objects themselves)"
                       : "Also print every object in revision 1");
        add_unsigned(*list_, "--max-details", list_args_.max_details,
                     shell ? "Detail lines per printed object; no effect, as the text "
                             "report prints no objects"
                           : "Maximum number of extracted detail lines per object",
                     "MAX_DETAILS")
            ->run_callback_for_default()
            ->default_val("4");
        add_flag(*list_, "--json", list_args_.json, "Emit machine-readable JSON instead of text");
        add_flag(*list_, "--summary-only", list_args_.summary_only,
                 "Suppress per-object output and print only per-revision summaries");

        extract_ = app_.add_subcommand("extract", "Extract a chosen PDF revision into a new file");
        add_pdf(*extract_, extract_args_.pdf, "Path to the source PDF");
        extract_revision_ = add_unsigned(*extract_, "-r,--revision-index", extract_revision_value_,
                                         "1-based revision number to extract", "REVISION_INDEX");
        extract_end_ = add_unsigned(*extract_, "-e,--end-offset", extract_end_value_,
                                    "Exact end offset of the revision to extract", "END_OFFSET");
        add_path(*extract_, "-o,--output", extract_args_.output, "Path to the output PDF to create",
                 "OUTPUT");
        add_flag(*extract_, "-f,--force", extract_args_.force,
                 "Overwrite the output file if it already exists");

        if (shell) {
            add_triage();
            add_shell_subcommands();
            add_shell_parts();
        }

        // Every subcommand added above can be described, whatever the table holds.
        std::vector<std::string> topics;
        for (const CLI::App* command : app_.get_subcommands([](CLI::App*) { return true; })) {
            topics.push_back(command->get_name());
        }
        help_ =
            app_.add_subcommand("help", "Print this message or the help of the given subcommand");
        help_->add_option("subcommand", help_topic_, "The subcommand to describe")
            ->type_name("SUBCOMMAND")
            ->check(CLI::IsMember(topics));
        if (shell) help_->footer("Example:\n  " + app_.get_name() + " help list");
    }

    // The structural view beside run_cli's commands.
    void add_shell_subcommands() {
        history_ = app_.add_subcommand(
            "history", "Genuine versions, what each changed and what each signature covers");
        add_pdf(*history_, history_args_.pdf, "Path to the PDF file to inspect");
        add_flag(*history_, "--json", history_args_.json,
                 "Emit the JSON document ostrel-history/1 instead of text");

        restore_ = app_.add_subcommand(
            "restore", "Write a genuine version, or exactly the bytes a signature signed");
        add_pdf(*restore_, restore_args_.pdf, "Path to the source PDF");
        restore_version_ = add_unsigned(*restore_, "--version", restore_version_value_,
                                        "1-based genuine version to write", "VERSION");
        restore_signature_ =
            add_unsigned(*restore_, "--signature", restore_signature_value_,
                         "1-based signature whose signed bytes to write", "SIGNATURE");
        restore_version_->excludes(restore_signature_);
        add_path(*restore_, "-o,--output", restore_args_.output, "Path to the output PDF to create",
                 "OUTPUT");
        add_flag(*restore_, "-f,--force", restore_args_.force,
                 "Overwrite the output file if it already exists");
    }

    CLI::App& app() { return app_; }

    // The help of the whole program, or of one subcommand.
    std::string help_text(const CLI::App& command) const {
        std::string name = app_.get_name();
        if (&command != &app_) name += " " + command.get_name();
        return without_final_newlines(
            app_.get_formatter()->make_help(&command, name, CLI::AppFormatMode::Normal));
    }

    // After a failed parse: the help that was asked for (-h on the deepest
    // command given), or the error with the usage of that command.
    std::string rendered_help() const { return without_final_newlines(app_.help()); }
    std::string rendered_error(const std::string& message) const {
        const CLI::App* command = &app_;
        std::string name = app_.get_name();
        while (!command->get_subcommands().empty()) {
            command = command->get_subcommands().front();
            name += " " + command->get_name();
        }
        return message + "\n" + formatter_->make_usage(command, name) +
               "Run with --help for more information.";
    }

    // After a successful parse with the shell table: the request.
    std::variant<ShellCommand, ParserText> read_shell() {
        if (version_) return ShellCommand(VersionRequest{});
        if (triage_ && triage_->parsed()) {
            if (!triage_jsonl_.empty()) triage_args_.jsonl = std::move(triage_jsonl_);
            return ShellCommand(std::move(triage_args_));
        }
        if (history_ && history_->parsed()) return ShellCommand(std::move(history_args_));
        if (restore_ && restore_->parsed()) {
            if (restore_version_->count() > 0) restore_args_.version = restore_version_value_;
            if (restore_signature_->count() > 0) restore_args_.signature = restore_signature_value_;
            if (!restore_args_.version && !restore_args_.signature) {
                return ParserText{rendered_error("Must provide either --version or --signature")};
            }
            return ShellCommand(std::move(restore_args_));
        }
        // Which revision to extract is part of the command line: its absence
        // is a usage error here, not a failure of the command.
        if (extract_->parsed() && extract_revision_->count() == 0 && extract_end_->count() == 0) {
            return ParserText{
                rendered_error("extract needs the revision: give -r,--revision-index or "
                               "-e,--end-offset")};
        }
        list_args_.missing_revision_fails = true;
        std::variant<Cli, ParserText> command = read();
        if (auto* text = std::get_if<ParserText>(&command)) return std::move(*text);
        return std::visit([](auto&& args) { return ShellCommand(std::move(args)); },
                          std::move(std::get<Cli>(command)));
    }

    // After a successful parse: the chosen subcommand's record.
    std::variant<Cli, ParserText> read() {
        if (inspect_->parsed()) return Cli(std::move(inspect_args_));
        if (list_->parsed()) {
            if (list_revision_->count() > 0) list_args_.revision_index = std::move(list_revisions_);
            return Cli(std::move(list_args_));
        }
        if (extract_->parsed()) {
            if (extract_revision_->count() > 0)
                extract_args_.revision_index = extract_revision_value_;
            if (extract_end_->count() > 0) extract_args_.end_offset = extract_end_value_;
            return Cli(std::move(extract_args_));
        }
        if (help_->parsed()) {
            const CLI::App* topic = help_topic_.empty() ? &app_ : app_.get_subcommand(help_topic_);
            return ParserText{help_text(*topic), true};
        }
        return ParserText{rendered_error("a subcommand is required but one was not provided")};
    }

  private:
    void add_triage() {
        triage_ = app_.add_subcommand(
            "triage", "Triage every PDF under the given files and folders, one JSON line each");
        triage_->add_option("paths", triage_args_.paths, "Files and folders (walked whole)")
            ->required()
            ->type_name("PATH")
            ->check(CLI::Validator(no_nul, ""));
        triage_
            ->add_option("--jsonl", triage_jsonl_,
                         "Write the records to this file instead of standard output")
            ->type_name("OUT")
            ->check(CLI::Validator(no_nul, ""));
        add_flag(*triage_, "-f,--force", triage_args_.force,
                 "Overwrite the --jsonl file if it already exists");
        add_unsigned(*triage_, "-j,--jobs", triage_args_.jobs,
                     "Worker threads (default: one per core)", "N")
            ->check(CLI::Range(1U, 4096U));
        add_flag(*triage_, "--no-history", triage_args_.no_history,
                 "Leave out each file's history (null): several times faster on small files");
    }

    static std::string no_nul(const std::string& path) {
        if (path.find('\0') == std::string::npos) return {};
        return "a file name cannot contain a NUL byte";
    }

    // What only the shell command has: its own options and an example in
    // every help text. run_cli's table keeps its texts as they are.
    void add_shell_parts() {
        const std::string program = app_.get_name();
        add_flag(app_, "--version", version_, "Print the version of ostrel and exit");
        add_flag(*inspect_, "--json", inspect_args_.json,
                 "Emit the report as JSON: an array with one object per revision");
        app_.footer("Example:\n  " + program +
                    " list document.pdf\n\n"
                    "Exit status: 0 done (or help), 1 failed, 2 wrong command line,\n"
                    "130 stopped by Ctrl-C, 141 standard output closed by its reader.");
        inspect_->footer("Example:\n  " + program + " inspect --json document.pdf");
        list_->footer("Example:\n  " + program + " list -r 2 -r 3 document.pdf");
        extract_->footer("One of -r or -e is required.\n\nExample:\n  " + program +
                         " extract document.pdf -r 1 -o first-version.pdf");
        triage_->footer("Example:\n  " + program + " triage --jsonl records.jsonl scans/");
        history_->footer("Example:\n  " + program + " history --json signed.pdf");
        restore_->footer("One of --version or --signature is required.\n\nExample:\n  " + program +
                         " restore signed.pdf --signature 1 -o as-signed.pdf");
    }

    // A path is used as written, but a NUL byte cannot be part of a file name:
    // the system would silently take only the text before it as the path.
    static CLI::Option* add_path(CLI::App& command, const std::string& names, std::string& into,
                                 const std::string& help, const std::string& value_name) {
        return command.add_option(names, into, help)
            ->required()
            ->type_name(value_name)
            ->check(CLI::Validator(no_nul, ""));
    }
    static void add_pdf(CLI::App& command, std::string& into, const std::string& help) {
        add_path(command, "pdf", into, help, "PDF");
    }
    template <class T>
    static CLI::Option* add_unsigned(CLI::App& command, const std::string& names, T& into,
                                     const std::string& help, const std::string& value_name) {
        return command.add_option(names, into, help)
            ->type_name(value_name)
            ->transform(unsigned_argument());
    }
    static void add_flag(CLI::App& command, const std::string& names, bool& into,
                         const std::string& help) {
        command.add_flag(names, into, help)->disable_flag_override();
    }

    std::shared_ptr<CLI::Formatter> formatter_ = std::make_shared<CLI::Formatter>();
    CLI::App app_;
    CLI::App* inspect_ = nullptr;
    CLI::App* list_ = nullptr;
    CLI::App* extract_ = nullptr;
    CLI::App* help_ = nullptr;

    InspectArgs inspect_args_;
    ListArgs list_args_;
    ExtractArgs extract_args_;
    std::vector<std::uint64_t> list_revisions_;
    CLI::Option* list_revision_ = nullptr;
    std::uint64_t extract_revision_value_ = 0;
    std::uint64_t extract_end_value_ = 0;
    CLI::Option* extract_revision_ = nullptr;
    CLI::Option* extract_end_ = nullptr;
    std::string help_topic_;
    bool version_ = false;
    CLI::App* triage_ = nullptr;
    TriageArgs triage_args_;
    std::string triage_jsonl_;

    CLI::App* history_ = nullptr;
    CLI::App* restore_ = nullptr;
    HistoryArgs history_args_;
    RestoreArgs restore_args_;
    std::uint64_t restore_version_value_ = 0;
    std::uint64_t restore_signature_value_ = 0;
    CLI::Option* restore_version_ = nullptr;
    CLI::Option* restore_signature_ = nullptr;
};

// Parses `args` with `table`; `read` turns a successful parse into the request.
template <class Read>
auto parse_with(CommandTable& table, const std::vector<std::string>& args, Read read)
    -> decltype(read()) {
    if (args.size() <= 1) return ParserText{table.help_text(table.app()), true};
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> pending(args.rbegin(), args.rend() - 1);
    try {
        table.app().parse(pending);
    } catch (const CLI::CallForHelp&) {
        return ParserText{table.rendered_help(), true};
    } catch (const CLI::ParseError& error) {
        return ParserText{table.rendered_error(error.what())};
    }
    return read();
}

}  // namespace

std::variant<Cli, ParserText> parse_command_line(const std::vector<std::string>& args) {
    CommandTable table(program_name(args), false);
    return parse_with(table, args, [&] { return table.read(); });
}

std::variant<ShellCommand, ParserText> parse_shell_command_line(
    const std::vector<std::string>& args) {
    CommandTable table(program_name(args), true);
    return parse_with(table, args, [&] { return table.read_shell(); });
}

}  // namespace ostrel::cli
