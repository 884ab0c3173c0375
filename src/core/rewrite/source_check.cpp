/*
 * Compares the open source with the identity recorded at the scan, and fails with the
 * source-changed error when they differ.
 */
#include "core/rewrite/source_check.hpp"

#include <string>

#include "core/platform/file_identity.hpp"

namespace ostrel {

Status check_source_unchanged(const PdfDocument& document, const FileHandle& source) {
    if (!document.source) return {};
    Result<bool> same = has_identity(source, *document.source);
    if (!same) return std::move(same).error();
    if (!*same) return Error(ErrorKind::source_changed, std::string(kSourceChangedMessage));
    return {};
}

}  // namespace ostrel
