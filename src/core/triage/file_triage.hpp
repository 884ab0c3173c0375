// Triage of one file: is it a PDF (by content), and if so its size, SHA-256,
// revisions and structural history, or the reason it could not be scanned.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/history/history.hpp"
#include "core/model.hpp"
#include "core/triage/walk.hpp"

namespace ostrel::triage {

// A file is a PDF when "%PDF-" starts within its first this many bytes.
inline constexpr std::size_t kHeaderWindow = 1024;

// Whether `head`, the first bytes of a file (kHeaderWindow + 4 of them, or
// the whole file when shorter), holds the PDF header within the window.
bool looks_like_pdf(std::string_view head);

enum class Outcome {
    triaged,    // scanned: `document` holds its revisions
    failed,     // a PDF, or a path, that could not be read or scanned: `error` says why
    skipped,    // not a PDF, or not a regular file: no record is written for it
    cancelled,  // stopped before the end: no record is written for it
};

struct TriageRecord {
    std::string path;
    Outcome outcome = Outcome::skipped;
    std::optional<std::uint64_t> size;  // bytes read, when the file was read
    std::optional<std::string> sha256;  // lower-case hexadecimal, of those bytes
    std::optional<PdfDocument> document;
    // The history of a scanned file, when asked for; when it cannot be told,
    // `history_error` says why (the record is still triaged: the revisions stand).
    std::optional<history::History> history;
    std::optional<std::string> error;  // the message, with its causes after ": "
    std::optional<std::string> history_error;

    bool written() const { return outcome == Outcome::triaged || outcome == Outcome::failed; }
};

// What a triage tells of each PDF beyond its size, digest and revisions.
struct TriageOptions {
    // The structural history. On small files it costs several times the rest
    // of the triage (reading them through libqpdf): see bench/triage_bench.py.
    bool history = true;
};

// Looks at one walked entry. Never opens anything but a regular file, and
// opens that without blocking, so a file swapped for a FIFO is skipped.
TriageRecord triage_entry(const WalkEntry& entry, std::stop_token stop = {},
                          TriageOptions options = {});

// "{message}: {cause}: {cause's cause}...".
std::string message_with_causes(const Error& error);

}  // namespace ostrel::triage
