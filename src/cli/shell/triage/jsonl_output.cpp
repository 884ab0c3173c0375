/*
 * Sends triage lines either to an OutputSink or to a file it opens, one mutex serialising every
 * write. open tries an exclusive create first; when the path exists, a regular file is refused
 * without replace and truncated with it, while anything else is opened as it is. For a file,
 * write_line counts the bytes of complete lines, so a failed write on a regular file can be cut
 * back to that count.
 */
#include "cli/shell/triage/jsonl_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::cli {

Result<JsonlOutput> JsonlOutput::open(const std::string& path, bool replace) {
    const auto mode = static_cast<mode_t>(0666);  // less the umask, by open itself
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    // O_EXCL makes an existing path fail with EEXIST; stat then tells a regular file from a FIFO
    // or device.
    if (fd < 0 && errno == EEXIST) {
        struct stat info {};
        const bool regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (regular && !replace) {
            return Error("Output file " + path + " already exists. Use --force to overwrite.");
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0));
    }
    if (fd < 0) return Error("Failed to open " + path, Error::from_errno(errno, path));
    FileHandle file(fd, path);
    struct stat info {};
    // Whether the file is regular is taken from the descriptor actually opened.
    if (::fstat(fd, &info) != 0) return Error("Failed to open " + path, Error::from_errno(errno));
    return JsonlOutput(std::move(file), S_ISREG(info.st_mode));
}

// The mutex is not moved; the new object gets a fresh one.
JsonlOutput::JsonlOutput(JsonlOutput&& other) noexcept
    : out_(other.out_),
      file_(std::move(other.file_)),
      regular_(other.regular_),
      whole_(other.whole_) {}

Status JsonlOutput::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (out_) return out_->write(line);
    Status written = write_all(file_, line);
    if (!written) {
        // After 300 bytes of whole lines, a 50-byte line that fails partway is cut back to 300;
        // the truncate's own result is ignored and the write's error returned.
        if (regular_) (void)::ftruncate(file_.fd(), static_cast<off_t>(whole_));
        return written;
    }
    whole_ += line.size();
    return {};
}

Status JsonlOutput::close() {
    std::lock_guard lock(mutex_);
    // With an OutputSink nothing is closed here.
    if (out_) return {};
    return file_.close();
}

}  // namespace ostrel::cli
