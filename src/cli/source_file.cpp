/*
 * Opens a file and reads it whole, putting either failure under "Failed to read {path}" with the
 * system's error kept as its cause.
 */
#include "cli/source_file.hpp"

namespace ostrel::cli {

Result<FileBytes> read_source(const std::string& path) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return Error("Failed to read " + path, std::move(file).error());
    Result<FileBytes> bytes = read_all(*file);
    if (!bytes) return Error("Failed to read " + path, std::move(bytes).error());
    return bytes;
}

}  // namespace ostrel::cli
