// Helpers for the command-line tests: a scratch folder, running the command
// line with its output captured, and small fixture files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line/run_cli.hpp"
#include "cli/report_output/output_sink.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CliRun {
    cli::CliOutcome outcome;
    std::vector<std::string> writes;  // one entry per write to the sink

    std::string output() const {
        std::string all;
        for (const auto& piece : writes) all += piece;
        return all;
    }
    bool succeeded() const { return outcome.kind == cli::CliOutcome::Kind::success; }
    // The failure text, or a note that the call succeeded.
    std::string failure() const {
        if (outcome.kind == cli::CliOutcome::Kind::failure) return outcome.message;
        return succeeded() ? "(success)" : "(internal failure) " + outcome.message;
    }
};

// Runs the command line with `args` after the program name "ostrel".
inline CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "ostrel");
    cli::StringOutputSink out;
    CliRun result;
    result.outcome = cli::run_cli(args, out);
    result.writes = out.writes();
    return result;
}

// The count maps of a text report ({"a": 1, "b": 2}) with their entries
// sorted, so that reports compare whatever order the maps iterate in.
inline std::string with_sorted_maps(const std::string& report) {
    std::istringstream lines(report);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        auto open = line.find(": {\"");
        if (open != std::string::npos && line.back() == '}') {
            std::string inside = line.substr(open + 3, line.size() - open - 4);
            std::vector<std::string> entries;
            for (std::size_t at = 0; at <= inside.size();) {
                std::size_t next = std::min(inside.find(", \"", at), inside.size());
                entries.push_back(inside.substr(at, next - at));
                at = next + 2;
            }
            std::sort(entries.begin(), entries.end());
            line = line.substr(0, open + 3);
            for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? ", " : "") + entries[i];
            line += "}";
        }
        out += line + "\n";
    }
    return out;
}

// Three revisions: a one-page document; an ink annotation added to its page;
// the catalog written again under a cross-reference stream whose dictionary
// names /Encrypt.
struct ThreeRevisions {
    std::string bytes;
    std::uint64_t ends[3];
};

inline ThreeRevisions three_revisions() {
    ThreeRevisions fixture{};
    PdfBuilder builder = base_document();
    fixture.ends[0] = builder.bytes().size();
    builder.object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R]"))
        .object(5, 0, ink_annotation(3))
        .end_section();
    fixture.ends[1] = builder.bytes().size();
    builder.object(1, 0, catalog(2)).end_section(XrefStyle::stream, 1, "/Encrypt 9 0 R");
    fixture.ends[2] = builder.bytes().size();
    fixture.bytes = builder.bytes();
    return fixture;
}

// Sources that cannot be read or hold no marker, with the message each must give:
// a folder, a missing file, an empty file and random bytes.
struct BadSource {
    std::string path;
    std::string message;
};
inline std::vector<BadSource> bad_sources(const TempDir& dir) {
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    noise += "%%EO";  // almost a marker
    const std::string folder = dir.path("");
    const std::string missing = dir.path("missing.pdf");
    return {
        {folder, "Failed to read " + folder},
        {missing, "Failed to read " + missing},
        {dir.write("empty.pdf", ""), "No %%EOF markers found. Not a valid PDF."},
        {dir.write("noise.pdf", noise), "No %%EOF markers found. Not a valid PDF."},
    };
}

}  // namespace ostrel::testing
