#include "core/platform/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/output_target.hpp"

namespace ostrel {
namespace {

// How long a write to a full pipe or device waits before looking at the stop signal again.
constexpr int kStopPollMilliseconds = 50;

// While alive, a write to a pipe whose reader has gone fails with EPIPE on
// this thread instead of ending the whole process with SIGPIPE.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_signal_);
        sigaddset(&pipe_signal_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld() {
        // Takes back a SIGPIPE our own write raised; one pending before stays.
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{};
            sigtimedwait(&pipe_signal_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  private:
    sigset_t pipe_signal_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

// Writes every byte, retrying short and interrupted writes; on a descriptor
// that would block, waits until it takes more or `stop` is requested.
Status write_fully(int fd, std::string_view bytes, const std::stop_token& stop,
                   const std::string& target) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::from_errno(errno, target);
            if (stop.stop_requested()) return Error::cancelled();
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, kStopPollMilliseconds);
            continue;
        }
        if (put == 0) return Error("write made no progress");
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// Gives the replacement the owners of the file it replaces, where the system
// allows. Where it cannot keep the group, it drops the group's bits: a group
// other than the file's own must gain nothing.
Status keep_owners(const FileHandle& file, const OutputTarget& target, const std::string& shown) {
    struct stat made {};
    if (::fstat(file.fd(), &made) != 0) return Error::from_errno(errno, shown);
    if (made.st_uid == target.owner && made.st_gid == target.group) return {};
    if (::fchown(file.fd(), target.owner, target.group) == 0) return {};
    if (made.st_gid == target.group ||
        ::fchown(file.fd(), static_cast<uid_t>(-1), target.group) == 0)
        return {};
    if (::fchmod(file.fd(), target.mode & ~static_cast<mode_t>(070)) != 0)
        return Error::from_errno(errno, shown);
    return {};
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& target, std::stop_token stop) {
    Result<OutputTarget> resolved = resolve_output_target(target);
    if (!resolved) return std::move(resolved).error();
    OutputFile output(target, stop);

    if (resolved->route == OutputRoute::write_through) {
        // Without O_NONBLOCK, opening a FIFO waits for a reader, possibly forever.
        const int fd = ::open(resolved->path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO && resolved->file_type == S_IFIFO) {
                return Error("Cannot write to " + target + ": no process is reading from the FIFO",
                             Error::from_errno(ENXIO, target));
            }
            return Error::from_errno(errno, target);
        }
        output.stream_ = FileHandle(fd);
        return output;
    }

    const int folder = ::open(resolved->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Error::from_errno(errno, target);
    output.folder_ = FileHandle(folder);
    output.name_ = resolved->name;
    Result<TemporaryFile> temporary = TemporaryFile::create(folder, resolved->mode, target);
    if (!temporary) return std::move(temporary).error();
    output.temporary_.emplace(std::move(temporary).value());
    if (resolved->exists) {
        if (Status kept = keep_owners(output.temporary_->file(), *resolved, target); !kept)
            return std::move(kept).error();
    }
    return output;
}

Status OutputFile::write(std::string_view bytes) {
    if (stream_) {
        PipeSignalHeld held;
        if (Status status = write_fully(stream_.fd(), bytes, stop_, target_); !status)
            return status;
        written_ += bytes.size();
        return {};
    }
    const int fd = temporary_->file().fd();
    if (Status status = write_fully(fd, bytes, stop_, target_); !status) return status;
    written_ += bytes.size();
    // Start sending what has piled up to the device now, so that the flush at
    // the commit finds little left to do. Only a hint: where it fails, the
    // flush does all the work and reports any error.
    if (written_ - handed_to_device_ >= kWritebackStep) {
        (void)::sync_file_range(fd, static_cast<off_t>(handed_to_device_),
                                static_cast<off_t>(written_ - handed_to_device_),
                                SYNC_FILE_RANGE_WRITE);
        handed_to_device_ = written_;
    }
    return {};
}

Status OutputFile::commit() {
    if (stream_) {
        Status closed = stream_.close();
        if (!closed) return Error::from_errno(closed.error().os_code(), target_);
        return {};
    }
    if (::fsync(temporary_->file().fd()) != 0) return Error::from_errno(errno, target_);
    if (Status placed = temporary_->finish_as(name_); !placed) return placed;
    temporary_.reset();
    return {};
}

}  // namespace ostrel
