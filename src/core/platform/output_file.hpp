// Writing a file so that its target is never seen half-written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/platform/file_io.hpp"

namespace ostrel {

// The permission bits a new file gets: 0666 less the process's file-creation mask.
unsigned new_file_mode();

// A file written beside its target and moved over it only when complete, so
// the target is never seen half-written. Dropping an uncommitted output
// removes the temporary file and leaves the target untouched.
class AtomicOutputFile {
  public:
    static Result<AtomicOutputFile> create(const std::string& target);
    // The same with the permission bits the finished file gets, for replacing
    // an existing file without changing who may read it.
    static Result<AtomicOutputFile> create(const std::string& target, unsigned mode);

    AtomicOutputFile(AtomicOutputFile&& other) noexcept
        : target_(std::move(other.target_)),
          temp_(std::exchange(other.temp_, {})),
          file_(std::move(other.file_)),
          written_(other.written_),
          handed_to_device_(other.handed_to_device_) {}
    AtomicOutputFile& operator=(AtomicOutputFile&&) = delete;
    ~AtomicOutputFile();

    Status write(std::string_view bytes);
    std::uint64_t bytes_written() const { return written_; }
    // Flushes to the device, closes and renames over the target.
    Status commit();

  private:
    AtomicOutputFile(std::string target, std::string temp, FileHandle file)
        : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}

    std::string target_;
    std::string temp_;  // empty once committed or moved from
    FileHandle file_;
    std::uint64_t written_ = 0;
    // Written bytes are handed to the device in steps of this size while the
    // file is being written, up to handed_to_device_ so far.
    static constexpr std::uint64_t kWritebackStep = std::uint64_t{2} << 20;
    std::uint64_t handed_to_device_ = 0;
};

}  // namespace ostrel
