// One triage record as one line of JSON:
//   {"path": ..., "size": ..., "sha256": ..., "revisions": [...], "history": {...},
//    "error": null, "history_error": null}
// `revisions` is the array of `list --json`, `history` the document of
// `history --json`; `size`, `sha256`, `revisions` and `history` are null where
// the file could not be read or scanned, `error` then holds the message. Where
// only the history could not be told, `history` is null and `history_error`
// says why; both are null when the history was not asked for. Bytes of a path that are not UTF-8
// are shown as U+FFFD.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/triage/file_triage.hpp"

namespace ostrel::cli {

// The compact JSON object, then one line feed. Failure: the JSON writer's message.
Result<std::string> render_triage_line(const triage::TriageRecord& record);

}  // namespace ostrel::cli
