// One triage record as one line of JSON:
//   {"path": ..., "size": ..., "sha256": ..., "revisions": [...], "error": null}
// `revisions` is the array of `list --json`; `size`, `sha256` and `revisions`
// are null where the file could not be read or scanned, `error` then holds the
// message. Bytes of a path that are not UTF-8 are shown as U+FFFD.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/triage/file_triage.hpp"

namespace ostrel::cli {

// The compact JSON object, then one line feed. Failure: the JSON writer's message.
Result<std::string> render_triage_line(const triage::TriageRecord& record);

}  // namespace ostrel::cli
