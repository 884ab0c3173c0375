// A short plain-text summary of a scanned document.
#pragma once

#include <string>

#include "core/model.hpp"

namespace ostrel {

// "Document: {path}", "Revisions: {n}", "Total Objects: {n}", one line per
// revision with its byte range and number of trailer facts, and, when there
// are objects, one sample object. Every line ends with a line feed.
std::string document_summary(const PdfDocument& document);

}  // namespace ostrel
