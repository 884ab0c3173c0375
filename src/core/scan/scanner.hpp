// Turns a PDF file into its revisions and object definitions.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"

namespace ostrel {

class ByteSource;
class FileIndex;

// What a caller that means to save keeps from the scan's index: the surgical
// save's structural view, which the save would otherwise read from the file.
using StructureFromIndex = Result<std::shared_ptr<const FileStructure>> (*)(const FileIndex& index,
                                                                            const ByteSource& bytes,
                                                                            std::stop_token stop);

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
// identity as it was when opened (PdfDocument::source), and what `keep` makes
// from the scan's index, if given (PdfDocument::structure: see
// core/rewrite/indexed_structure.hpp, scan_for_save).
Result<PdfDocument> scan_document(const std::string& path, std::stop_token stop = {},
                                  StructureFromIndex keep = nullptr);

// Scans bytes already in memory, as if read from a file named `path`; the
// document records no source identity.
Result<PdfDocument> scan_bytes(std::string_view bytes, std::string path, std::stop_token stop = {});

}  // namespace ostrel
