// Writing a file so that what is at its target is never harmed.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/temporary_file.hpp"

namespace ostrel {

// The one way ostrel writes a file (every save and extract). A symbolic link
// at the target is followed: the file it points to is written, the link stays.
//   - A new file, or an existing regular file, is written as a temporary file
//     in the target's folder (unnamed where the system offers it), flushed to
//     the device and renamed over the target only when complete: the target
//     is never seen half-written, and until then it is untouched. An existing
//     file's permission bits (and owners, where the system allows) carry over
//     to its replacement; a new file gets 0666 less the umask.
//   - A character device or FIFO is opened and written, as cp does; a FIFO
//     that no process reads from is refused at once instead of blocking.
//   - A directory, block device or socket is refused (see resolve_output_target).
// Dropping an output that was not committed leaves no file behind.
class OutputFile {
  public:
    // Opens the output for `target`. A write that has to wait for a slow
    // reader stops with Error::cancelled() once `stop` is requested.
    // Failures: the operating system's error naming `target`, or a refusal.
    static Result<OutputFile> create(const std::string& target, std::stop_token stop = {});

    OutputFile(OutputFile&&) = default;
    OutputFile& operator=(OutputFile&&) = delete;

    Status write(std::string_view bytes);
    std::uint64_t bytes_written() const { return written_; }
    // Puts a file in place (after flushing it to the device), or closes the
    // device or FIFO written through; checks that every step succeeded.
    Status commit();

  private:
    OutputFile(std::string target, std::stop_token stop)
        : target_(std::move(target)), stop_(stop) {}

    std::string target_;  // as given, named in errors
    std::stop_token stop_;
    // The file replaced: its folder (declared before the temporary file, which uses it), its name.
    FileHandle folder_;
    std::string name_;
    std::optional<TemporaryFile> temporary_;
    // The device or FIFO written through.
    FileHandle stream_;
    std::uint64_t written_ = 0;
    // Written bytes are handed to the device in steps of this size while the
    // file is being written, up to handed_to_device_ so far.
    static constexpr std::uint64_t kWritebackStep = std::uint64_t{2} << 20;
    std::uint64_t handed_to_device_ = 0;
};

}  // namespace ostrel
