// Runs inspect, list --json and extract over arbitrary bytes written to a
// file: every command must end in success or in one of its failures, never in
// an internal fault, and extract must write exactly a prefix of the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/command_line/run_cli.hpp"
#include "cli/report_output/output_sink.hpp"
#include "fuzz_support.hpp"

using ostrel::fuzzing::require;

namespace {

const std::string kInput = "/tmp/ostrel-fuzz-cli-" + std::to_string(::getpid()) + ".pdf";
const std::string kOutput = "/tmp/ostrel-fuzz-cli-" + std::to_string(::getpid()) + "-out.pdf";

ostrel::cli::CliOutcome run(std::vector<std::string> args) {
    ostrel::cli::StringOutputSink out;
    return ostrel::cli::run_cli(args, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(kInput, std::ios::binary | std::ios::trunc) << bytes;
    using Kind = ostrel::cli::CliOutcome::Kind;
    require(run({"ostrel", "inspect", kInput}).kind != Kind::internal_failure,
            "inspect ends cleanly");
    require(run({"ostrel", "list", "--json", kInput}).kind != Kind::internal_failure,
            "list ends cleanly");
    ::unlink(kOutput.c_str());
    auto extracted = run({"ostrel", "extract", kInput, "-r", "1", "-o", kOutput});
    require(extracted.kind != Kind::internal_failure, "extract ends cleanly");
    if (extracted.kind == Kind::success) {
        std::ifstream out(kOutput, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(out)),
                            std::istreambuf_iterator<char>());
        require(!written.empty() && bytes.compare(0, written.size(), written) == 0,
                "extract writes a prefix of its source");
    }
    return 0;
}
