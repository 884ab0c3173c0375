// One read of a file done on another thread while the caller works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/byte_source.hpp"

namespace ostrel {

// A read handed to the background runtime. Nothing waits on a worker that has
// not begun it: then wait() reads in the caller's thread, so a busy pool (or no
// thread at all) costs only the overlap. The source and the memory read into
// must outlive the read; the destructor waits for one a worker has begun.
class ReadAhead {
  public:
    ReadAhead() = default;
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Begins source.view(offset, size, into) on another thread; one read at a time.
    void start(const ByteSource& source, std::uint64_t offset, std::size_t size, char* into);
    // The result of the read started last.
    Result<std::string_view> wait();

  private:
    struct Job;
    std::shared_ptr<Job> job_;
};

}  // namespace ostrel
