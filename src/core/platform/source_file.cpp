/*
 * Opens a command's source by path and wraps every failure in "Failed to read {path}", whether the
 * source is wanted whole (read_all) or in pieces (SourceReader). The one exception is
 * cancellation, which passes through as it came so that a caller can tell a stop from a failure.
 */
#include "core/platform/source_file.hpp"

namespace ostrel {

Result<FileBytes> read_source(const std::string& path, std::stop_token stop) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return Error("Failed to read " + path, std::move(file).error());
    Result<FileBytes> bytes = read_all(*file, stop);
    if (!bytes) {
        // A cancelled read is handed on unwrapped, unlike the other failures below.
        if (bytes.error().is_cancelled()) return std::move(bytes).error();
        return Error("Failed to read " + path, std::move(bytes).error());
    }
    return bytes;
}

Result<SourceReader> open_source(const std::string& path, std::stop_token stop) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return Error("Failed to read " + path, std::move(file).error());
    Result<SourceReader> source = SourceReader::open(std::move(file).value(), stop);
    if (!source) {
        if (source.error().is_cancelled()) return std::move(source).error();
        return Error("Failed to read " + path, std::move(source).error());
    }
    return source;
}

}  // namespace ostrel
