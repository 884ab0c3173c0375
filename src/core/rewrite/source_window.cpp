/*
 * Serves byte views of a source. A source in memory is viewed directly; any other goes through a
 * fixed window buffer that slides forward and refills with read-ahead. view() refills the window
 * when the range falls outside it. chunk() uses the window when it holds enough, and otherwise
 * reads into a separate scratch buffer, leaving the window untouched.
 */
#include "core/rewrite/source_window.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel {
SourceWindow::SourceWindow(const ByteSource& source, std::uint64_t size, std::size_t read_ahead)
    : source_(source), size_(size), read_ahead_(read_ahead) {
    // Sources in memory are viewed directly, so they need neither buffer.
    if (!source_.in_memory()) {
        window_.reset(new char[kWindowBytes]);
        scratch_.reset(new char[kLargestReadAhead]);
    }
}

Result<std::string_view> SourceWindow::view(std::uint64_t offset, std::size_t want) {
    if (offset >= size_) return std::string_view();
    if (source_.in_memory()) return source_.view(offset, want, nullptr);
    const std::uint64_t end = std::min<std::uint64_t>(size_, offset + want);
    // Refills when any byte of the clipped range lies outside the window.
    if (offset < begin_ || end > begin_ + length_) {
        if (Status status = refill(offset, end); !status) return std::move(status).error();
    }
    // The view can be shorter than asked when the file ends or the window cannot hold the whole
    // range.
    return std::string_view(
        window_.get() + (offset - begin_),
        static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, begin_ + length_ - offset)));
}

Result<std::string_view> SourceWindow::chunk(std::uint64_t offset, std::size_t want) {
    if (offset >= size_) return std::string_view();
    if (source_.in_memory()) return source_.view(offset, SIZE_MAX, nullptr);
    // A window holding at least 64 bytes from offset serves the call and returns everything it
    // holds from there, which may be more or less than want.
    if (offset >= begin_ && offset + 64 <= begin_ + length_) {
        return std::string_view(window_.get() + (offset - begin_),
                                static_cast<std::size_t>(begin_ + length_ - offset));
    }
    want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(want, kLargestReadAhead), size_ - offset));
    return source_.view_exactly(offset, want, scratch_.get());
}

Status SourceWindow::refill(std::uint64_t offset, std::uint64_t end) {
    // A new start inside the window, or at its end, keeps the bytes from there on by moving them
    // to the front, so reading forward rereads nothing.
    if (offset >= begin_ && offset <= begin_ + length_) {
        const auto keep = static_cast<std::size_t>(begin_ + length_ - offset);
        std::memmove(window_.get(), window_.get() + (offset - begin_), keep);
        length_ = keep;
    } else {
        length_ = 0;
    }
    begin_ = offset;
    const std::uint64_t missing = end - (begin_ + length_);
    const std::size_t room = kWindowBytes - length_;
    // The read covers the missing bytes plus read_ahead_, capped by the free room and the end of
    // the file. A read-ahead at least as large as the room fills the whole window.
    const auto read = static_cast<std::size_t>(std::min<std::uint64_t>(
        size_ - (begin_ + length_),
        read_ahead_ >= room ? room : std::min<std::uint64_t>(room, missing + read_ahead_)));
    Result<std::string_view> got =
        source_.view_exactly(begin_ + length_, read, window_.get() + length_);
    if (!got) return std::move(got).error();
    length_ += got->size();
    return {};
}

}  // namespace ostrel
