// A save reads its source again: it must still be the file that was scanned.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

inline constexpr std::string_view kSourceChangedMessage =
    "The source changed since it was scanned: open it again before saving";

// Fails with kSourceChangedMessage when the open `source` no longer has the
// identity recorded when `document` was scanned (another file under its name,
// another size or modification time, other bytes at the end of the last
// revision); with the operating system's error when it cannot tell. A
// document scanned from bytes without a file checks nothing.
Status check_source_unchanged(const PdfDocument& document, const FileHandle& source);

}  // namespace ostrel
