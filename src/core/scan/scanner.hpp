// Turns a PDF file into its revisions and object definitions.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"

namespace ostrel {

// Reads the file at `path` whole and scans it. Failures: "Failed to open {}"
// (the system's error as its cause), the system's read error, "No %%EOF
// markers found. Not a valid PDF.", "number too large to fit in target type".
// Stops with Error::cancelled() between its file operations once `stop` is
// requested. Never yields a partial document. The document records the file's
// identity as it was read (PdfDocument::source).
Result<PdfDocument> scan_document(const std::string& path, std::stop_token stop = {});

// Scans bytes already in memory, as if read from a file named `path`; the
// document records no source identity.
Result<PdfDocument> scan_bytes(std::string_view bytes, std::string path, std::stop_token stop = {});

}  // namespace ostrel
