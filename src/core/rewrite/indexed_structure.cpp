#include "core/rewrite/indexed_structure.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/rewrite/structure_pass.hpp"

namespace ostrel {
namespace {

using namespace structure_detail;

// Bytes a dictionary's read brings in beyond what it asks for: dictionaries
// lie far apart, so little is read ahead.
constexpr std::size_t kReadAhead = std::size_t{64} << 10;
constexpr std::uint64_t kTrailerKeyword = UINT64_MAX;

// Where the first entry at or after `from` is, in a list in ascending order.
// Asked mostly with ascending offsets, it goes on from the last answer with
// steps that double, so a pass costs about one step per entry.
template <class List, class Key>
std::size_t first_at_or_after(const List& list, std::size_t& hint, std::uint64_t from, Key key) {
    std::size_t low = 0;
    std::size_t high = list.size();
    if (hint <= list.size() && (hint == 0 || key(list[hint - 1]) < from)) {
        low = hint;
        std::size_t step = 1;
        while (step <= list.size() - low && key(list[low + step - 1]) < from) {
            low += step;
            step *= 2;
        }
        high = std::min(list.size(), low + step - 1);
    } else {
        high = std::min(hint, list.size());
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (key(list[middle]) < from) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    hint = low;
    return low;
}

// Finds items and words in the scan's index: its headers, "trailer" keywords
// and positions of "endobj", "stream" and "endstream".
class IndexLocator {
  public:
    IndexLocator(const FileIndex& index, SourceWindow& source) : index_(index), source_(source) {}

    // Lists the items: the headers that start a line (the index knows the
    // byte before each) and the "trailer" keywords that start one and end
    // before a delimiter, white space or the file's end (read back).
    Status start(std::optional<std::uint64_t> comment_header) {
        const auto starts_line = [&](std::uint64_t offset, auto byte_before_is_line_end) {
            return offset == 0 || offset == comment_header || byte_before_is_line_end();
        };
        const LargeVector<HeaderMatch>& headers = index_.headers();
        const LargeVector<std::uint64_t>& trailers = index_.positions(Needle::trailer);
        items_.reserve(headers.size());
        std::size_t next_trailer = 0;
        const auto add_trailers_before = [&](std::uint64_t offset) -> Status {
            for (; next_trailer < trailers.size() && trailers[next_trailer] < offset;
                 ++next_trailer) {
                const std::uint64_t at = trailers[next_trailer];
                const std::uint64_t from = at == 0 ? 0 : at - 1;
                Result<std::string_view> bytes = source_.view(from, at - from + 8);
                if (!bytes) return std::move(bytes).error();
                const std::string_view after = bytes->substr(at - from + 7);
                if (!after.empty() && is_regular_byte(after.front())) continue;
                if (starts_line(at, [&] { return is_line_end(bytes->front()); }))
                    items_.push_back({at, kTrailerKeyword});
            }
            return {};
        };
        for (std::size_t h = 0; h < headers.size(); ++h) {
            const HeaderMatch& header = headers[h];
            const std::uint64_t begin = header.obj_digits.begin;
            if (Status status = add_trailers_before(begin); !status) return status;
            if (header.obj.too_large || header.gen.too_large) continue;
            if (header.keyword + 3 - begin > kHeaderView) continue;
            if (starts_line(begin, [&] {
                    return header.after_line_feed || header.after_carriage_return;
                })) {
                items_.push_back({begin, h});
                ++header_items_;
            }
        }
        return add_trailers_before(UINT64_MAX);
    }

    // Each definition starts at a header that starts a line.
    std::size_t most_definitions() const { return header_items_; }

    Result<std::optional<std::uint64_t>> first(Word word, std::uint64_t from) {
        const auto at = static_cast<std::size_t>(word);
        const LargeVector<std::uint64_t>& list = index_.positions(kNeedles[at]);
        const std::size_t found =
            first_at_or_after(list, word_hints_[at], from, [](std::uint64_t p) { return p; });
        if (found == list.size()) return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(list[found]);
    }

    Result<std::optional<Item>> next_item(std::uint64_t from, std::uint64_t limit) {
        const std::size_t found = first_at_or_after(items_, item_hint_, from,
                                                    [](const Listed& item) { return item.offset; });
        if (found == items_.size() || items_[found].offset >= limit) return std::optional<Item>();
        const Listed& item = items_[found];
        if (item.header == kTrailerKeyword) return std::optional<Item>(Item{item.offset, {}});
        const HeaderMatch& header = index_.headers()[item.header];
        return std::optional<Item>(
            Item{item.offset,
                 Header{header.obj.value, header.gen.value,
                        static_cast<std::size_t>(header.keyword + 3 - header.obj_digits.begin)}});
    }

    // Every definition takes the general path: its lookups cost no more.
    Result<std::optional<std::uint64_t>> short_plain_end(std::uint64_t) {
        return std::optional<std::uint64_t>();
    }

  private:
    struct Listed {
        std::uint64_t offset;
        std::uint64_t header;  // index into the index's headers, or kTrailerKeyword
    };
    static constexpr Needle kNeedles[] = {Needle::endobj, Needle::stream, Needle::endstream};

    const FileIndex& index_;
    SourceWindow& source_;
    std::vector<Listed> items_;
    std::size_t header_items_ = 0;
    std::size_t item_hint_ = 0;
    std::size_t word_hints_[3] = {};
};

}  // namespace

Result<FileStructure> structure_from_index(const FileIndex& index, const ByteSource& bytes,
                                           std::stop_token stop) {
    SourceWindow source(bytes, index.size(), kReadAhead);
    IndexLocator locator(index, source);
    return StructurePass<IndexLocator>(source, locator, stop).run();
}

namespace {

Result<std::shared_ptr<const FileStructure>> kept_structure(const FileIndex& index,
                                                            const ByteSource& bytes,
                                                            std::stop_token stop) {
    Result<FileStructure> made = structure_from_index(index, bytes, stop);
    if (!made) return std::move(made).error();
    return std::make_shared<const FileStructure>(std::move(made).value());
}

}  // namespace

Result<PdfDocument> scan_for_save(const std::string& path, std::stop_token stop) {
    return scan_document(path, stop, &kept_structure);
}

}  // namespace ostrel
