/*
 * Checks whether an output path exists, and writes a command's output through OutputFile: create
 * it, write every byte, then commit.
 */
#include "cli/output_writing.hpp"

#include <sys/stat.h>

#include "core/platform/output_file.hpp"

namespace ostrel::cli {

bool output_exists(const std::string& path) {
    struct stat info {};
    // Any stat failure counts as not existing, not only a missing file.
    return ::stat(path.c_str(), &info) == 0;
}

Status write_whole(const std::string& output, std::string_view bytes) {
    Result<OutputFile> file = OutputFile::create(output);
    if (!file) return std::move(file).error();
    if (Status written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace ostrel::cli
