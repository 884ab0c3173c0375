#include "core/history/light_view.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/syntax/pdf_syntax.hpp"

namespace ostrel::history {
namespace {

// The first block of the definitions' arena to begin with, at most (about the
// file's size below it); it grows to what the largest version needed.
constexpr std::size_t kArenaBlock = std::size_t{16} << 20;
// An object stream that inflates to more is left to the library.
constexpr std::size_t kLargestInflated = std::size_t{256} << 20;
// A version that writes at least this many plain definitions has half of them
// read on a second thread: below it, starting the thread costs more.
constexpr std::size_t kSharedReading = 2048;

Error not_taken(const std::string& what) { return not_in_one_pass("light reading: " + what); }

// The data of a stream starts after its keyword and one line end.
std::optional<std::uint64_t> data_start(std::string_view bytes, std::uint64_t after_keyword) {
    if (bytes.substr(after_keyword, 2) == "\r\n") return after_keyword + 2;
    if (bytes.substr(after_keyword, 1) == "\n") return after_keyword + 1;
    return std::nullopt;
}

// The regular bytes (a number or keyword) at `at` after blanks, moving `at` past them.
std::string_view next_word(std::string_view bytes, std::size_t& at) {
    at = skip_blank(bytes, at);
    const std::size_t start = at;
    while (at < bytes.size() && is_regular_byte(bytes[at])) ++at;
    return bytes.substr(start, at - start);
}

// zlib data inflated whole; none where it does not inflate to its end, or
// inflates past kLargestInflated.
std::optional<std::string> inflate_all(std::string_view raw) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    std::string out;
    char chunk[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
        if (out.size() > kLargestInflated) status = Z_MEM_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

// A non-negative integer written directly in `dict`.
std::optional<std::uint64_t> direct_count(const PdfValue& dict, const char* key) {
    const PdfValue* value = dict.find(key);
    if (!value || value->kind != PdfKind::integer || value->integer < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value->integer);
}

// The data of an object stream: raw, or through zlib alone.
std::optional<std::string> object_stream_data(const PdfValue& dict, std::string_view raw) {
    if (const PdfValue* parameters = dict.find("/DecodeParms");
        parameters && parameters->kind != PdfKind::null)
        return std::nullopt;
    const PdfValue* filter = dict.find("/Filter");
    if (filter && filter->kind == PdfKind::array && filter->items().size() == 1)
        filter = &filter->items().front();
    if (!filter || filter->kind == PdfKind::null) return std::string(raw);
    if (filter->kind != PdfKind::name || filter->text() != "/FlateDecode") return std::nullopt;
    return inflate_all(raw);
}

// In an arena, whose release frees all of it: no destructor need run.
LightObject* new_object(std::pmr::memory_resource& arena, const PdfValue& value) {
    void* memory = arena.allocate(sizeof(LightObject), alignof(LightObject));
    return new (memory) LightObject{value, std::nullopt};
}

}  // namespace

namespace {

std::size_t arena_block(std::string_view bytes) {
    return std::clamp(bytes.size(), std::size_t{64} << 10, kArenaBlock);
}

}  // namespace

LightView::LightView(std::string_view bytes)
    : bytes_(bytes),
      arena_(std::make_unique<VersionArena>(arena_block(bytes))),
      next_arena_(std::make_unique<VersionArena>(arena_block(bytes))) {}

Status LightView::advance(const VersionBounds& bounds, const VersionBounds* next) {
    try {
        streams_.clear();
        written_.clear();
        pages_.reset();
        arena_->release();
        if (helper_arena_) helper_arena_->release();
        if (ahead_ && ahead_->reader.joinable()) {
            // What its thread has not begun is read here meanwhile, into the
            // helper arena, which this version keeps.
            if (!helper_arena_) helper_arena_.emplace(kArenaBlock);
            read_shared(*ahead_, helper_arena_->resource(), reader_);
            ahead_->reader.join();
        }
        std::unique_ptr<Ahead> ahead = std::move(ahead_);
        // What was read ahead is this version's.
        std::swap(arena_, next_arena_);
        ++versions_read_;
        TableStep step;
        if (ahead) {
            step = std::move(ahead->step);
        } else {
            Result<TableStep> taken = table_.advance(bytes_, bounds, context_, false);
            if (!taken) return std::move(taken).error();
            step = std::move(*taken);
        }
        current_.clear(table_.locations().numbers());
        previous_.clear(table_.locations().numbers());
        if (Status read = read_moved(step, std::move(ahead)); !read) return read;
        written_ = std::move(step.written);
        if (Status trailer = set_trailer(step.trailer); !trailer) return trailer;
        if (next) read_ahead(*next);
        return {};
    } catch (const std::exception& error) {
        return not_taken(error.what());
    }
}

// The next version's step, and its plain definitions read on a second thread
// while this version is classified (meanwhile location_of() tells this
// version's places). Failure: a file this reader does not take.
void LightView::read_ahead(const VersionBounds& next) {
    Result<TableStep> step = table_.advance(bytes_, next, context_, false);
    if (!step) throw std::runtime_error(step.error().message());
    ahead_ = std::make_unique<Ahead>();
    Ahead& ahead = *ahead_;
    ahead.step = std::move(*step);
    for (const auto& [og, location] : ahead.step.moved) {
        if (!ahead.step.before.count(og)) ahead.added.push_back(og);
    }
    std::sort(ahead.added.begin(), ahead.added.end());
    std::size_t previous_count = 0;
    ahead.loose = loose_of(ahead.step, previous_count);
    // Below this, starting the thread costs more: the next version reads them itself.
    if (ahead.loose.size() < kSharedReading) return;
    ahead.read.assign(ahead.loose.size(), Read(nullptr));
    ahead.reader = std::jthread([this, &ahead] {
        try {
            PdfValueReader reader;
            read_shared(ahead, next_arena_->resource(), reader);
        } catch (const std::exception& error) {
            ahead.failure = error.what();
        }
    });
}

// Each definition is taken by one reader: the thread, or the view when it
// moves on before the thread is done. Reads nothing but `bytes_`.
void LightView::read_shared(Ahead& ahead, std::pmr::memory_resource& arena,
                            PdfValueReader& reader) const {
    for (std::size_t i = ahead.next++; i < ahead.loose.size(); i = ahead.next++)
        ahead.read[i] = read_loose_into(arena, reader, ahead.loose[i].first, ahead.loose[i].second);
}

const Location* LightView::location_of(QPDFObjGen og) const {
    if (ahead_) {
        const std::map<QPDFObjGen, Location>& before = ahead_->step.before;
        if (auto was = before.find(og); was != before.end()) return &was->second;
        if (std::binary_search(ahead_->added.begin(), ahead_->added.end(), og)) return nullptr;
    }
    return table_.locations().find(og);
}

// The plain definitions a step reads, previous and new: the previous ones
// (`previous_count` of them) first.
LightView::LooseList LightView::loose_of(const TableStep& step, std::size_t& previous_count) {
    LooseList loose;
    loose.reserve(step.before.size() + step.moved.size());
    for (const auto& [og, location] : step.before) {
        if (location.type == 1) loose.emplace_back(og, location.field);
    }
    previous_count = loose.size();
    for (const auto& [og, location] : step.moved) {
        if (location.type == 1) loose.emplace_back(og, location.field);
    }
    return loose;
}

// The previous definitions of what moved or was freed, then the new ones;
// the plain ones as `ahead` read them, if it did, else together here (a large
// version's on two threads).
Status LightView::read_moved(const TableStep& step, std::unique_ptr<Ahead> ahead) {
    std::size_t previous_count = 0;
    const LooseList loose = loose_of(step, previous_count);
    Result<std::vector<Result<Read>>> read = std::vector<Result<Read>>();
    if (ahead && ahead->failure) return not_taken(*ahead->failure);
    if (ahead && !ahead->read.empty()) {
        read = std::move(ahead->read);
    } else {
        read = read_all_loose(loose);
    }
    if (!read) return std::move(read).error();
    for (std::size_t i = 0; i < loose.size(); ++i) {
        Result<Read>& object = (*read)[i];
        if (!object) return std::move(object).error();
        if (i < previous_count) {
            previous_.set(loose[i].first, *object);
        } else {
            current_.set(loose[i].first, *object);
        }
    }
    for (const auto& [og, location] : step.before) {
        if (location.type == 1) continue;
        Result<Read> object = read_at(og, location, step.before);
        if (!object) return std::move(object).error();
        previous_.set(og, *object);
    }
    // Loose objects first: an object stream among them is read before what it packs.
    for (const auto& [og, location] : step.moved) {
        if (location.type == 1) continue;
        Result<Read> object = read_at(og, location, {});
        if (!object) return std::move(object).error();
        current_.set(og, *object);
    }
    for (QPDFObjGen og : step.freed) current_.set(og, nullptr);
    return {};
}

// The definitions at `wanted`, in its order; the second half of a long list
// read on a second thread into helper_arena_.
Result<std::vector<Result<LightView::Read>>> LightView::read_all_loose(const LooseList& wanted) {
    std::vector<Result<Read>> read(wanted.size(), Read(nullptr));
    auto read_range = [&](std::pmr::memory_resource& arena, PdfValueReader& reader,
                          std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            read[i] = read_loose_into(arena, reader, wanted[i].first, wanted[i].second);
    };
    if (wanted.size() < kSharedReading) {
        read_range(arena_->resource(), reader_, 0, wanted.size());
        return read;
    }
    const std::size_t half = wanted.size() / 2;
    if (!helper_arena_) helper_arena_.emplace(kArenaBlock);
    std::optional<std::string> helper_failure;
    {
        std::jthread helper([&] {
            try {
                PdfValueReader reader;
                read_range(helper_arena_->resource(), reader, half, wanted.size());
            } catch (const std::exception& error) {
                helper_failure = error.what();
            }
        });
        read_range(arena_->resource(), reader_, 0, half);
    }
    if (helper_failure) return not_taken(*helper_failure);
    return read;
}

// The definition at `location`; a packed object's stream is found where it was
// defined before this version if `before` tells, else where it is now.
Result<LightView::Read> LightView::read_at(QPDFObjGen og, const Location& location,
                                           const std::map<QPDFObjGen, Location>& before) {
    if (location.type == 1) return read_loose(og, location.field);
    const QPDFObjGen container(static_cast<int>(location.field), 0);
    auto was = before.find(container);
    const Location* now = location_of(container);
    if (was == before.end() && !now) return not_taken("an object stream missing");
    return read_packed(og, was != before.end() ? was->second : *now, container.getObj());
}

// Reads nothing but `bytes_`: two threads may read into two arenas at once,
// each with a reader of its own.
Result<LightView::Read> LightView::read_loose_into(std::pmr::memory_resource& arena,
                                                   PdfValueReader& reader, QPDFObjGen og,
                                                   std::uint64_t offset) const {
    std::size_t at = offset;
    if (next_word(bytes_, at) != std::to_string(og.getObj()) ||
        next_word(bytes_, at) != std::to_string(og.getGen()) || next_word(bytes_, at) != "obj")
        return not_taken("an object not where its row says");
    std::optional<PdfValue> value = reader.read(bytes_, at, arena);
    if (!value || value->kind == PdfKind::reference)
        return not_taken("an object not plainly written");
    LightObject* object = new_object(arena, *value);
    if (object->value.kind == PdfKind::dictionary) {
        std::size_t after = at;
        if (next_word(bytes_, after) == "stream") {
            object->data = data_start(bytes_, after);
            if (!object->data) return not_taken("a stream keyword without its line end");
        }
    }
    return object;
}

Result<LightView::Read> LightView::read_packed(QPDFObjGen og, const Location& container_at,
                                               int container) {
    if (container_at.type != 1) return not_taken("an object stream that is not one");
    Result<const ObjectStream*> stream = object_stream(container, container_at.field);
    if (!stream) return std::move(stream).error();
    auto found = (*stream)->offsets.find(og.getObj());
    if (found == (*stream)->offsets.end()) return Read(nullptr);
    std::size_t at = found->second;
    // The value may view text in the stream's data, which is kept as long as the arena.
    std::optional<PdfValue> value = reader_.read((*stream)->data, at, arena_->resource());
    if (!value || value->kind == PdfKind::reference)
        return not_taken("a packed object not plainly written");
    return Read(new_object(arena_->resource(), *value));
}

// The decoded object stream `container` defined at `offset`, read once a version.
Result<const LightView::ObjectStream*> LightView::object_stream(int container,
                                                                std::uint64_t offset) {
    if (auto known = streams_.find(offset); known != streams_.end()) return &known->second;
    Result<Read> definition = read_loose(QPDFObjGen(container, 0), offset);
    if (!definition) return std::move(definition).error();
    const LightObject& object = **definition;  // an object stream is never null
    const PdfValue& dict = object.value;
    const std::optional<std::uint64_t> count = direct_count(dict, "/N");
    const std::optional<std::uint64_t> first = direct_count(dict, "/First");
    const std::optional<std::uint64_t> length = direct_count(dict, "/Length");
    if (!object.data || !count || !first || !length || *object.data + *length > bytes_.size())
        return not_taken("an object stream without direct /N, /First and /Length");
    std::optional<std::string> data =
        object_stream_data(dict, bytes_.substr(*object.data, *length));
    if (!data) return not_taken("an object stream with a filter other than zlib");
    ObjectStream stream;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::string_view number = next_word(*data, at);
        const std::string_view position = next_word(*data, at);
        auto digits = [](std::string_view word) {
            return !word.empty() && word.size() < 10 &&
                   word.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (!digits(number) || !digits(position))
            return not_taken("an object stream index that does not read");
        if (!stream.offsets
                 .emplace(std::stoi(std::string(number)),
                          *first + std::stoull(std::string(position)))
                 .second)
            return not_taken("an object stream that packs a number twice");
    }
    stream.data = std::move(*data);
    return &streams_.emplace(offset, std::move(stream)).first->second;
}

// The trailer keys the classification reads, as references.
Status LightView::set_trailer(const SectionTrailer& trailer) {
    trailer_ = LightObject();
    trailer_.value.kind = PdfKind::dictionary;
    std::size_t count = 0;
    for (const char* key : {"/Info", "/Root"}) {
        PdfValue reference;
        reference.kind = PdfKind::reference;
        if (trailer.light) {
            const PdfValue* value = trailer.light->value.find(key);
            if (!value || value->kind == PdfKind::null) continue;
            if (value->kind != PdfKind::reference)
                return not_taken("a trailer with a direct " + std::string(key));
            reference.integer = value->integer;
            reference.generation = value->generation;
        } else {
            QPDFObjectHandle value = QPDFObjectHandle(trailer.library).getKey(key);
            if (!value.isIndirect()) {
                if (value.isNull()) continue;
                return not_taken("a trailer with a direct " + std::string(key));
            }
            reference.integer = value.getObjectID();
            reference.generation = value.getGeneration();
        }
        trailer_entries_[count++] = PdfEntry{key, reference};
    }
    trailer_.value.set_entries(std::span<const PdfEntry>(trailer_entries_).first(count));
    return {};
}

const LightObject* LightView::find(QPDFObjGen og) {
    if (const Read* known = current_.find(og)) return *known;
    const Location* location = location_of(og);
    Read object = nullptr;
    if (location) {
        Result<Read> read = read_at(og, *location, {});
        if (!read) decline(read.error().message());
        object = *read;
    }
    current_.set(og, object);
    return object;
}

LightHandle LightView::previous(QPDFObjGen og) {
    const Read* held = previous_.find(og);
    if (!held) return current(og);
    if (!*held) return {};
    return LightHandle(this, &(*held)->value, (*held)->data.has_value());
}

// The /Length of a stream, as the current version or the one before reads it.
bool LightView::same_stream_data(QPDFObjGen og) {
    const Read* before = previous_.find(og);
    const LightObject* now = find(og);
    if (!before || !*before || !(*before)->data || !now || !now->data) return false;
    auto length = [&](LightHandle stream, bool old) -> std::uint64_t {
        LightHandle value = stream.getDict().getKey("/Length");
        if (old && value.isIndirect()) value = previous(value.getObjGen());
        if (!value.isInteger() || value.getIntValue() < 0)
            throw std::runtime_error("stream without a length");
        return static_cast<std::uint64_t>(value.getIntValue());
    };
    const std::uint64_t old_length = length(previous(og), true);
    const std::uint64_t new_length = length(current(og), false);
    const std::uint64_t old_data = *(*before)->data;
    const std::uint64_t new_data = *now->data;
    if (old_length != new_length || old_data + old_length > bytes_.size() ||
        new_data + new_length > bytes_.size())
        return false;
    return bytes_.substr(old_data, old_length) == bytes_.substr(new_data, new_length);
}

const std::vector<LightHandle>& LightView::all_pages() {
    if (pages_) return *pages_;
    // The library follows a root that is a page up to its tree, and fails
    // without /Kids: both left to it.
    LightHandle tree = trailer().getKey("/Root").getKey("/Pages");
    if (!tree.isDictionary() || tree.hasKey("/Parent") || !tree.hasKey("/Kids"))
        decline("a page tree the library would look for");
    std::set<QPDFObjGen> visited;
    std::vector<LightHandle> pages;
    collect_pages(tree, false, 0, visited, pages);
    return pages_.emplace(std::move(pages));
}

namespace {

// An array of four numbers, as the library takes a rectangle.
bool is_rectangle(const LightHandle& value) {
    if (!value.isArray()) return false;
    std::vector<LightHandle> items = value.getArrayAsVector();
    return items.size() == 4 &&
           std::all_of(items.begin(), items.end(), [](const LightHandle& item) {
               return item.getTypeCode() == ::ot_integer || item.getTypeCode() == ::ot_real;
           });
}

}  // namespace

// The library's walk of the page tree, which repairs what it meets on the way
// (a node or leaf of the wrong type, a leaf listed twice, an item that is no
// dictionary, a page without a media box anywhere above it); here each of
// those, and nodes or leaves written directly or nested deeper than the
// classification walks, decline the reading.
void LightView::collect_pages(LightHandle node, bool has_media_box, int depth,
                              std::set<QPDFObjGen>& visited, std::vector<LightHandle>& pages) {
    constexpr int kDeepestTree = 64;
    if (depth > kDeepestTree || !node.isIndirect() || !visited.insert(node.getObjGen()).second ||
        !node.getKey("/Type").isName() || node.getKey("/Type").getName() != "/Pages")
        decline("a page tree the library would repair");
    has_media_box = has_media_box || is_rectangle(node.getKey("/MediaBox"));
    LightHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) decline("a page tree the library would repair");
    for (const LightHandle& kid : kids.getArrayAsVector()) {
        if (!kid.isIndirect() || !kid.isDictionary())
            decline("a page tree the library would repair");
        if (kid.hasKey("/Kids")) {
            collect_pages(kid, has_media_box, depth + 1, visited, pages);
            continue;
        }
        const bool page = kid.getKey("/Type").isName() && kid.getKey("/Type").getName() == "/Page";
        if (!page || !visited.insert(kid.getObjGen()).second ||
            (!has_media_box && !is_rectangle(kid.getKey("/MediaBox"))))
            decline("a page tree the library would repair");
        pages.push_back(kid);
    }
}

void LightView::decline(const std::string& why) {
    if (!declined_) declined_ = why;
    throw std::runtime_error(why);
}

}  // namespace ostrel::history
