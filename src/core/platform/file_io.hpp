// Plain blocking file operations with errors as values. Every error message is
// the operating system's own text; callers add the context they need. An
// error of a file opened by name keeps that name and the operation that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

// An open file descriptor, closed when the holder goes away.
class FileHandle {
  public:
    FileHandle() = default;
    // `path`: the name the file was opened by, for naming it in errors.
    explicit FileHandle(int fd, std::string path = {}) : fd_(fd), path_(std::move(path)) {}
    FileHandle(FileHandle&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and reports what close said.
    Status close();

  private:
    int fd_ = -1;
    std::string path_;
};

// The most a pipe or FIFO source may hold: unlike a file, it may never end.
inline constexpr std::size_t kPipeReadLimit = std::size_t{1} << 30;

// Opens a regular file, a directory (whose read then fails), a pipe or a FIFO
// for reading, without waiting for a FIFO's writer. Anything else (devices,
// sockets) fails with "Not a regular file or pipe".
Result<FileHandle> open_for_reading(const std::string& path);

// The whole content of a file, in one buffer that is not zero-filled first.
class FileBytes {
  public:
    FileBytes() = default;
    std::string_view view() const { return {data_.data(), size_}; }
    const char* data() const { return data_.data(); }
    std::size_t size() const { return size_; }

  private:
    friend Result<FileBytes> read_all(FileHandle& file, std::stop_token stop,
                                      std::size_t pipe_limit);
    LargeBuffer data_;
    std::size_t size_ = 0;
};

// Reads from the current position to the end of the file; a pipe up to
// `pipe_limit` bytes, beyond which it fails with "Input from a pipe is over
// {limit} bytes; save it to a file first". Stops with Error::cancelled()
// between reads, and while waiting for a pipe's data, once `stop` is requested.
Result<FileBytes> read_all(FileHandle& file, std::stop_token stop = {},
                           std::size_t pipe_limit = kPipeReadLimit);

// Reads up to `size` bytes at `offset` into `buffer`; fewer only at end of file.
Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, char* buffer,
                            std::size_t size);

// Writes every byte, retrying short and interrupted writes.
Status write_all(const FileHandle& file, std::string_view bytes);

}  // namespace ostrel
