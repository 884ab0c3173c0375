// The structural view of a file made from the scan's index of it, so that a
// surgical save need not read the file again to find its definitions: the
// same view read_file_structure makes, with the bytes read back only where
// a dictionary is parsed or a "trailer" keyword's neighbours are looked at.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"
#include "core/rewrite/file_structure.hpp"
#include "core/scan/file_index.hpp"
#include "core/scan/scanner.hpp"

namespace ostrel {

// The structure of the file that `index` indexed, whose bytes `bytes` reads.
// Failures: the source's read error; Error::cancelled() once `stop` is requested.
Result<FileStructure> structure_from_index(const FileIndex& index, const ByteSource& bytes,
                                           std::stop_token stop = {});

// scan_document that keeps this view in the document, for a caller that means
// to save: it makes the scan of a file of many objects up to half as slow
// again and its surgical save twice as fast.
Result<PdfDocument> scan_for_save(const std::string& path, std::stop_token stop = {});

}  // namespace ostrel
