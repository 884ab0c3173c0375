// Times one command of the command line:
//   cli_bench list|inspect|history|extract|read|scan FILE [REPEAT]
//
// Runs the command REPEAT times (default 1) with its report going in blocks to
// the null device named by OSTREL_BENCH_NULL (bench/run.py makes one of its own,
// bench/data/null), and prints the best elapsed time of one run as "seconds <value>".
// `read` (reading the file whole into memory) and `scan` (the revision scan
// alone) are the baselines that `inspect` and `list` are judged against, timed
// the same way in the same process. `history` runs the shell command's
// `history FILE --json`. `extract` writes revision 1 to FILE.null, which must be
// a character device (bench/run.py makes a private null device there). On a failure it prints
// "error <message>" to standard error and exits 1. bench/run.py reads the output.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "cli/command_line/run_cli.hpp"
#include "cli/report_output/output_sink.hpp"
#include "cli/shell/shell.hpp"
#include "core/platform/file_io.hpp"
#include "core/scan/scanner.hpp"

namespace {

// Runs one command; returns an empty text on success, else the failure.
using Command = std::function<std::string()>;

Command command_named(const std::string& name, const std::string& path,
                      ostrel::cli::OutputSink& out) {
    if (name == "list" || name == "inspect") {
        return [name, path, &out] {
            ostrel::cli::CliOutcome outcome = ostrel::cli::run_cli({"ostrel", name, path}, out);
            return outcome.kind == ostrel::cli::CliOutcome::Kind::success ? std::string()
                                                                          : outcome.message;
        };
    }
    if (name == "extract") {
        return [path, &out] {
            ostrel::cli::CliOutcome outcome = ostrel::cli::run_cli(
                {"ostrel", "extract", path, "-r", "1", "-o", path + ".null", "-f"}, out);
            return outcome.kind == ostrel::cli::CliOutcome::Kind::success ? std::string()
                                                                          : outcome.message;
        };
    }
    if (name == "history") {
        return [path, &out] {
            ostrel::cli::StringOutputSink err;
            ostrel::cli::ExitStatus status =
                ostrel::cli::run_shell({"ostrel", "history", path, "--json"}, out, err);
            return status == ostrel::cli::ExitStatus::success ? std::string() : err.text();
        };
    }
    if (name == "read") {
        return [path] {
            auto file = ostrel::open_for_reading(path);
            if (!file) return file.error().message();
            auto bytes = ostrel::read_all(*file);
            return bytes ? std::string() : bytes.error().message();
        };
    }
    if (name == "scan") {
        return [path] {
            auto document = ostrel::scan_document(path);
            return document ? std::string() : document.error().message();
        };
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const int repeat = argc == 4 ? std::atoi(argv[3]) : 1;
    const char* null_path = std::getenv("OSTREL_BENCH_NULL");
    int null = null_path ? ::open(null_path, O_WRONLY | O_CLOEXEC) : -1;
    // Buffered as the shell command and run_cli buffer anything but a terminal.
    ostrel::cli::FdOutputSink out(null, ostrel::cli::buffering_for(null));
    Command command = argc >= 3 ? command_named(argv[1], argv[2], out) : Command();
    if (argc < 3 || argc > 4 || !command || repeat < 1 || null < 0) {
        std::fprintf(stderr,
                     "usage: OSTREL_BENCH_NULL=DEVICE cli_bench "
                     "list|inspect|history|extract|read|scan FILE [REPEAT]\n");
        return 2;
    }

    double best = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto started = std::chrono::steady_clock::now();
        std::string failure = command();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (!failure.empty()) {
            std::fprintf(stderr, "error %s\n", failure.c_str());
            return 1;
        }
        if (run == 0 || elapsed.count() < best) best = elapsed.count();
    }
    std::printf("seconds %.6f\n", best);
    ::close(null);
    return 0;
}
