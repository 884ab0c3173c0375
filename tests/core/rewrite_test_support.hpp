// Helpers for the object reader, strategy and writer tests: a scratch folder,
// scanning fixture files, and asking qpdf (a real PDF reader) about outputs.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"
#include "core/rewrite/indexed_structure.hpp"
#include "core/rewrite/manifest.hpp"
#include "core/scan/scanner.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::testing {

// OpenSSL's one-shot SHA-256 in lower-case hexadecimal, independent of the code under test.
inline std::string one_shot_sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// A manifest's digests as a plain map, to compare with an expected one.
inline std::unordered_map<std::uint64_t, std::string> as_map(const ObjectHashes& hashes) {
    std::unordered_map<std::uint64_t, std::string> map;
    for (const auto& [row, text] : hashes) map.emplace(row, text.text());
    return map;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scans a file that the test expects to scan, keeping what a save writes from.
inline PdfDocument scanned(const std::string& path) {
    Result<PdfDocument> document = scan_for_save(path);
    if (!document) throw std::runtime_error("scan failed: " + document.error().message());
    return std::move(document).value();
}

struct CommandOutcome {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; arguments must already be quoted.
inline CommandOutcome run_command(const std::string& command) {
    CommandOutcome outcome;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        outcome.output.append(buffer, got);
    const int status = ::pclose(pipe);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// qpdf --check: exit code 0 means no errors and no warnings.
inline CommandOutcome qpdf_check(const std::string& path) {
    return run_command("qpdf --check " + quoted(path));
}

inline std::string qpdf_page_count(const std::string& path) {
    return run_command("qpdf --show-npages " + quoted(path)).output;
}

// The file as qpdf rewrites it: every object uncompressed, one by one.
inline std::string qpdf_expanded(const std::string& path) {
    return run_command("qpdf --qdf --object-streams=disable " + quoted(path) + " -").output;
}

}  // namespace ostrel::testing
