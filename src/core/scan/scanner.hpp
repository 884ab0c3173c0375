// Turns a PDF file into its revisions and object definitions.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"

namespace ostrel {

// Reads the file at `path` and scans it: a first pass through a window of a
// few MiB indexes it, then the bodies that are looked at again (compared with
// an earlier definition, stream data tested for content) are read back from
// it; memory grows with what the document keeps, not with the file. A pipe or
// FIFO, which cannot be read twice, is read whole first (up to kPipeReadLimit).
// Failures: "Failed to open {}" (the system's error as its cause), the
// system's read error, "The file changed while it was read" (kind
// source_changed: it got shorter between the two passes), "No %%EOF markers
// found. Not a valid PDF.", "number too large to fit in target type". Stops
// with Error::cancelled() between its file operations once `stop` is
// requested. Never yields a partial document. The document records the file's
// identity as it was when opened (PdfDocument::source), and with
// SaveView::keep the structural view a surgical save writes from
// (PdfDocument::structure), made from the scan's index: a caller that means to
// save asks for it, as it makes the scan of a file of many objects up to half
// as slow again and its save twice as fast.
enum class SaveView : std::uint8_t { keep, skip };
Result<PdfDocument> scan_document(const std::string& path, std::stop_token stop = {},
                                  SaveView view = SaveView::skip);

// Scans bytes already in memory, as if read from a file named `path`; the
// document records no source identity.
Result<PdfDocument> scan_bytes(std::string_view bytes, std::string path, std::stop_token stop = {});

}  // namespace ostrel
