// The JSON of a document's revisions, as `list --json` prints it: shared by
// the list report and the triage records.
#pragma once

#include <nlohmann/json.hpp>

#include "core/model.hpp"

namespace ostrel::cli {

// One object per revision, in file order. May throw nlohmann's exceptions.
nlohmann::ordered_json revisions_json(const PdfDocument& document);

}  // namespace ostrel::cli
