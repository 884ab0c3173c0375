#include "cli/output_file/output_writing.hpp"

#include <sys/stat.h>

#include "core/platform/output_file.hpp"

namespace ostrel::cli {
namespace {

// A system error of the output: the same error, naming the output as written
// when it names no file, and what failed with it. The text stays the system's own.
Error naming_output(Error error, const std::string& output, const char* operation) {
    if (error.os_code() == 0 || !error.operation().empty()) return error;
    return Error::from_errno(error.os_code(), error.path().empty() ? output : error.path(),
                             operation);
}

}  // namespace

bool output_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Status write_whole(const std::string& output, std::string_view bytes, std::stop_token stop) {
    Result<OutputFile> file = OutputFile::create(output);
    if (!file) return naming_output(std::move(file).error(), output, "create");
    // In pieces, so that a stop request is seen soon even in a large output.
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        if (stop.stop_requested()) return Error::cancelled();
        if (Status written = file->write(bytes.substr(at, kPiece)); !written) {
            return naming_output(std::move(written).error(), output, "write");
        }
    }
    if (stop.stop_requested()) return Error::cancelled();
    if (Status committed = file->commit(); !committed) {
        return naming_output(std::move(committed).error(), output, "write");
    }
    return {};
}

}  // namespace ostrel::cli
