// A file made in a folder to be put in place under another name once complete.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

// Temporary names are this prefix and a random suffix: as short as this, they
// fit in a folder wherever the final name does.
inline constexpr std::string_view kTemporaryPrefix = ".ostrel-";

// A new file in a folder, open for writing. Where the system offers it, the
// file has no name until it is put in place (Linux's O_TMPFILE), so a process
// that dies while writing leaves nothing behind; elsewhere it has a short
// hidden name, which dropping the file removes.
class TemporaryFile {
  public:
    // Makes the file in `folder` (an open folder, which must outlive it) with
    // permission bits `mode`. Failures: the operating system's error, naming
    // `target`, the path the file is meant for.
    static Result<TemporaryFile> create(int folder, mode_t mode, const std::string& target);
    // The same, always with a name: what create() falls back to.
    static Result<TemporaryFile> create_named(int folder, mode_t mode, const std::string& target);

    TemporaryFile(TemporaryFile&& other) noexcept
        : folder_(other.folder_),
          file_(std::move(other.file_)),
          name_(std::exchange(other.name_, {})),
          target_(std::move(other.target_)) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const FileHandle& file() const { return file_; }
    // The hidden name while there is one; empty for an unnamed file.
    const std::string& name() const { return name_; }
    // Closes the file, checking that the close succeeded, and puts it in place
    // as `name` in its folder, replacing any file there in one step. An
    // unnamed file is first linked in under a short hidden name, since only a
    // named file can be renamed over another. On failure nothing is left.
    Status finish_as(const std::string& name);

  private:
    TemporaryFile(int folder, FileHandle file, std::string name, std::string target)
        : folder_(folder),
          file_(std::move(file)),
          name_(std::move(name)),
          target_(std::move(target)) {}
    // Gives an unnamed file a (temporary) name, so that it can be renamed.
    Status link_in();

    int folder_;
    FileHandle file_;
    std::string name_;
    std::string target_;  // named in errors
};

}  // namespace ostrel
