#include "core/rewrite/object_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/platform/source_reader.hpp"
#include "core/platform/substring_search.hpp"

namespace ostrel {
namespace {

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "offsets must fit in memory sizes");

// Reads grow from one chunk up to this while definitions are read in file order.
constexpr std::size_t kMaxReadahead = std::size_t{1} << 20;
// Bytes between two ranges that are read along rather than paid for with a
// second read; more when the ranges read so far are long.
constexpr std::uint64_t kSmallGap = 16 * 1024;
// The longest read that serves several ranges. Small enough to stay in the
// processor's cache between the read and the copies out of it: a save of many
// small definitions reads most of the file through this buffer.
constexpr std::uint64_t kLongestMergedRead = std::uint64_t{256} << 10;

[[gnu::cold]] Error cut_error() {
    return Error(ErrorKind::source_changed, std::string(kSourceChangedWhileReadMessage));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

std::optional<std::uint64_t> ForwardFinder::find(std::uint64_t offset, std::string_view bytes) {
    const std::uint64_t length = needle_.size();
    const std::uint64_t end = offset + bytes.size();
    const bool known = from_ <= offset && (found_ ? offset <= *found_ : offset <= to_);
    std::uint64_t resume = offset;
    if (known && found_) {
        if (*found_ + length <= end) return found_;
        return std::nullopt;
    }
    if (known) {
        if (to_ >= end) return std::nullopt;
        // Starts up to to_ - length were looked at already.
        if (to_ + 1 > length) resume = std::max(offset, to_ + 1 - length);
    } else {
        from_ = offset;
        to_ = offset;
        found_.reset();
    }
    if (end - resume >= length) {
        const char* base = bytes.data() + (resume - offset);
        const std::size_t hit =
            find_substring({base, static_cast<std::size_t>(end - resume)}, needle_);
        if (hit != std::string_view::npos) {
            found_ = resume + hit;
            to_ = *found_ + length;
            return found_;
        }
    }
    to_ = std::max(to_, end);
    return std::nullopt;
}

Result<ObjectReader> ObjectReader::open(const std::string& path) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return std::move(file).error();
    struct stat status {};
    std::optional<std::uint64_t> mappable_size;
    if (::fstat(file->fd(), &status) == 0 && S_ISREG(status.st_mode))
        mappable_size = static_cast<std::uint64_t>(status.st_size);
    return ObjectReader(std::move(file).value(), mappable_size);
}

Result<std::string_view> ObjectReader::read_at(std::uint64_t offset, std::uint64_t bound) {
    if (offset < window_begin_ || offset - window_begin_ > window_size_) {
        window_begin_ = offset;
        window_size_ = 0;
        window_reaches_eof_ = false;
        readahead_ = kObjectReadChunk;
    }
    const std::uint64_t limit_end = saturating_add(offset, bound);
    for (;;) {
        const std::uint64_t available_end = std::min(window_begin_ + window_size_, limit_end);
        const std::string_view bytes(buffer_.data() + (offset - window_begin_),
                                     static_cast<std::size_t>(available_end - offset));
        if (auto found = endobj_.find(offset, bytes)) {
            return bytes.substr(0,
                                static_cast<std::size_t>(*found - offset + kEndObjKeyword.size()));
        }
        if (available_end == limit_end || window_reaches_eof_) return bytes;
        if (Status status = read_more(offset, limit_end); !status) return std::move(status).error();
    }
}

Status ObjectReader::read_more(std::uint64_t offset, std::uint64_t limit_end) {
    // Keep only the bytes from `offset` on.
    if (offset > window_begin_) {
        const auto drop = static_cast<std::size_t>(offset - window_begin_);
        std::memmove(buffer_.data(), buffer_.data() + drop, window_size_ - drop);
        window_size_ -= drop;
        window_begin_ = offset;
    }
    const std::uint64_t window_end = window_begin_ + window_size_;
    // Reading at least as much as is held keeps the cost of moving a long
    // definition down constant per byte; reading past what the limit needs
    // only pays off for the definitions that follow, so that part stays small.
    const std::uint64_t wanted = std::max<std::uint64_t>(
        readahead_, std::min<std::uint64_t>(window_size_, limit_end - window_end));
    const auto want = static_cast<std::size_t>(wanted);
    reserve(window_size_ + want);
    Result<std::size_t> got =
        ostrel::read_at(file_, window_end, buffer_.data() + window_size_, want);
    if (!got) return std::move(got).error();
    window_size_ += *got;
    if (*got < want) window_reaches_eof_ = true;
    readahead_ = std::min(readahead_ * 2, kMaxReadahead);
    return {};
}

void ObjectReader::reserve(std::size_t size) {
    if (size <= buffer_.size()) return;
    LargeBuffer larger(std::max(size, buffer_.size() + buffer_.size() / 2));
    if (window_size_ > 0) std::memcpy(larger.data(), buffer_.data(), window_size_);
    buffer_ = std::move(larger);
}

Status ObjectReader::read_ranges(std::vector<RangeRead>& ranges) {
    // Ranges are visited by ascending offset: in the order given when it is so.
    const auto by_offset = [](const RangeRead& a, const RangeRead& b) {
        return a.offset < b.offset;
    };
    std::vector<RangeRead*> sorted;
    if (!std::is_sorted(ranges.begin(), ranges.end(), by_offset)) {
        for (RangeRead& range : ranges) sorted.push_back(&range);
        std::sort(sorted.begin(), sorted.end(),
                  [&](const RangeRead* a, const RangeRead* b) { return by_offset(*a, *b); });
    }
    const auto order = [&](std::size_t i) -> RangeRead* {
        return sorted.empty() ? &ranges[i] : sorted[i];
    };
    if (mappable_size_) {
        Result<bool> mapped = read_mapped(ranges.size(), order);
        if (!mapped) return std::move(mapped).error();
        if (*mapped) return {};
        // The file cannot be mapped: it is read instead, now and from then on.
        mappable_size_.reset();
    }
    return read_merged(ranges.size(), order);
}

template <class Order>
Result<bool> ObjectReader::read_mapped(std::size_t count, Order order) {
    const std::uint64_t size = *mappable_size_;
    for (std::size_t i = 0; i < count; ++i) {
        RangeRead& range = *order(i);
        // Bytes past the size the file had when opened are not there: it was
        // cut, or grew, and either way the caller finds the range short.
        const std::uint64_t end = std::min(size, saturating_add(range.offset, range.length));
        if (range.offset >= end) {
            range.obtained = 0;
            continue;
        }
        if (!mapped_ || range.offset < mapped_begin_ ||
            end > mapped_begin_ + mapped_->bytes().size()) {
            if (Status whole = release_window(); !whole) return whole.error();
            const std::uint64_t begin = range.offset - range.offset % MappedRegion::page_size();
            const std::uint64_t length =
                std::min(size - begin, std::max<std::uint64_t>(kMappedWindow, end - begin));
            mapped_ = MappedRegion::map(file_, begin, static_cast<std::size_t>(length));
            if (!mapped_) return false;
            mapped_begin_ = begin;
        }
        range.obtained = end - range.offset;
        std::memcpy(range.destination, mapped_->bytes().data() + (range.offset - mapped_begin_),
                    static_cast<std::size_t>(range.obtained));
    }
    if (mapped_ && mapped_->cut()) return cut_error();
    return true;
}

Status ObjectReader::release_window() {
    const bool cut = mapped_ && mapped_->cut();
    mapped_.reset();
    if (cut) return cut_error();
    return {};
}

template <class Order>
Status ObjectReader::read_merged(std::size_t count, Order order) {
    // The window serves as scratch space here; what it held is dropped.
    window_begin_ = 0;
    window_size_ = 0;
    window_reaches_eof_ = false;

    for (std::size_t first = 0; first < count;) {
        // Ranges first .. last-1 are read together as [begin, end).
        const std::uint64_t begin = order(first)->offset;
        std::uint64_t end = saturating_add(begin, order(first)->length);
        std::uint64_t useful = order(first)->length;
        std::size_t last = first + 1;
        for (; last < count; ++last) {
            const RangeRead& next = *order(last);
            const std::uint64_t next_end = saturating_add(next.offset, next.length);
            const std::uint64_t gap = next.offset > end ? next.offset - end : 0;
            if (gap > std::max(kSmallGap, useful) || next_end - begin > kLongestMergedRead) break;
            end = std::max(end, next_end);
            useful += next.length;
        }
        if (last == first + 1) {
            // A range read alone goes straight to its place.
            RangeRead& range = *order(first);
            Result<std::size_t> got = ostrel::read_at(file_, range.offset, range.destination,
                                                      static_cast<std::size_t>(range.length));
            if (!got) return std::move(got).error();
            range.obtained = *got;
        } else {
            reserve(static_cast<std::size_t>(end - begin));
            Result<std::size_t> got = ostrel::read_at(file_, begin, buffer_.data(),
                                                      static_cast<std::size_t>(end - begin));
            if (!got) return std::move(got).error();
            for (std::size_t i = first; i < last; ++i) {
                RangeRead& range = *order(i);
                const std::uint64_t start = range.offset - begin;
                range.obtained =
                    *got > start ? std::min<std::uint64_t>(range.length, *got - start) : 0;
                if (range.obtained > 0) {
                    std::memcpy(range.destination, buffer_.data() + start,
                                static_cast<std::size_t>(range.obtained));
                }
            }
        }
        first = last;
    }
    return {};
}

std::vector<ObjectPlace> object_places(const PdfDocument& document) {
    std::vector<ObjectPlace> places;
    places.reserve(document.objects.size());
    const auto entries = document.objects.begin();
    const std::size_t count = document.objects.size();
    for (std::size_t i = 0; i < count; ++i) {
        document.objects.prefetch(i + ObjectMap::kPrefetchDistance);
        const auto& [ref, occurrence] = entries[i];
        places.push_back({ref, occurrence->offset, occurrence->body_offset, occurrence->body_size});
    }
    return places;
}

Result<std::string> read_object_bytes(const PdfDocument& document, const ObjectRef& ref) {
    const ObjectOccurrence* occurrence = document.find(ref);
    if (occurrence == nullptr) return Error("Object not found");
    Result<ObjectReader> reader = ObjectReader::open(document.path);
    if (!reader) return std::move(reader).error();
    Result<std::string_view> bytes = reader->read_at(occurrence->offset);
    if (!bytes) return std::move(bytes).error();
    return std::string(*bytes);
}

}  // namespace ostrel
