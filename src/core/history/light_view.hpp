// The versions of a file read one after another as VersionView reads them,
// but each definition read into a small tree of its own (core/syntax) instead
// of a library document: the common file, with plain definitions and object
// streams compressed with zlib, costs a few microseconds an object. Anything
// else (encryption, other filters, syntax a lenient reader would have to
// guess at) makes it fail, and the caller reads the file with the library.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <qpdf/QPDF.hh>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/history/light_handle.hpp"
#include "core/history/read_objects.hpp"
#include "core/history/version_arena.hpp"
#include "core/history/version_table.hpp"
#include "core/history/xref_chain.hpp"

namespace ostrel::history {

class LightView {
  public:
    // `bytes` must outlive the view.
    explicit LightView(std::string_view bytes);
    LightView(const LightView&) = delete;
    LightView& operator=(const LightView&) = delete;

    // Moves on to `bounds`, the version after the last one; `next`, the
    // version after it if there is one, has its definitions read on a second
    // thread while this one is classified. Failure: a file this reader does
    // not take (in this version or the next); the view is then unusable.
    Status advance(const VersionBounds& bounds, const VersionBounds* next = nullptr);

    // What the classification reads, as VersionObjects tells it. Reading an
    // object this reader does not take throws.
    LightHandle current(QPDFObjGen og) { return LightHandle(this, og, find(og)); }
    LightHandle previous(QPDFObjGen og);
    bool has_previous() const { return versions_read_ > 1; }
    bool same_stream_data(QPDFObjGen og);
    const std::vector<WrittenObject>& written() const { return written_; }
    LightHandle trailer() { return LightHandle(this, &trailer_.value, false); }
    // The version's pages in the order the library lists them, for a page
    // tree the library would take as it is; any other is left to the library
    // (the reading is declined).
    const std::vector<LightHandle>& all_pages();

    // The current definition of `og`; null where there is none.
    const LightObject* find(QPDFObjGen og);

    // Throws, and marks the reading as one to leave to the library: the
    // classification may catch what it reads wrong and go on, but the light
    // reading is then no longer the library's.
    [[noreturn]] void decline(const std::string& why);
    // Why the reading was declined, once it was.
    const std::optional<std::string>& declined() const { return declined_; }

  private:
    struct ObjectStream {
        std::string data;                    // decoded
        std::map<int, std::size_t> offsets;  // of each packed object in `data`
    };
    using Read = const LightObject*;  // in an arena; null for a null object
    using LooseList = std::vector<std::pair<QPDFObjGen, std::uint64_t>>;

    // The next version's step, taken from the table ahead of this version's
    // classification, and its plain definitions, read meanwhile into
    // next_arena_ on a thread of their own (when there are enough of them);
    // what that thread has not begun when the view moves on is read beside it.
    struct Ahead {
        TableStep step;
        std::vector<QPDFObjGen> added;  // defined first by it, ascending
        LooseList loose;
        std::vector<Result<Read>> read;
        std::atomic<std::size_t> next{0};    // the first definition no one has begun
        std::optional<std::string> failure;  // the thread's
        std::jthread reader;                 // last: joined before the rest goes
    };

    static LooseList loose_of(const TableStep& step, std::size_t& previous_count);
    Status read_moved(const TableStep& step, std::unique_ptr<Ahead> ahead);
    void read_ahead(const VersionBounds& next);
    // Reads definitions of `ahead` that no one has begun, until there are none.
    void read_shared(Ahead& ahead, std::pmr::memory_resource& arena, PdfValueReader& reader) const;
    // Where `og` is defined in this version, though the table may be a version ahead.
    const Location* location_of(QPDFObjGen og) const;
    Result<std::vector<Result<Read>>> read_all_loose(const LooseList& wanted);
    Result<Read> read_loose(QPDFObjGen og, std::uint64_t offset) {
        return read_loose_into(arena_->resource(), reader_, og, offset);
    }
    Result<Read> read_loose_into(std::pmr::memory_resource& arena, PdfValueReader& reader,
                                 QPDFObjGen og, std::uint64_t offset) const;
    Result<Read> read_packed(QPDFObjGen og, const Location& container_at, int container);
    Result<const ObjectStream*> object_stream(int container, std::uint64_t offset);
    Result<Read> read_at(QPDFObjGen og, const Location& location,
                         const std::map<QPDFObjGen, Location>& before);
    Status set_trailer(const SectionTrailer& trailer);
    void collect_pages(LightHandle node, bool has_media_box, int depth,
                       std::set<QPDFObjGen>& visited, std::vector<LightHandle>& pages);

    std::string_view bytes_;
    SectionContext context_;  // for the library's reading of cross-reference sections
    VersionTable table_;
    LightObject trailer_;
    std::array<PdfEntry, 2> trailer_entries_;  // the entries trailer_ holds
    // The definitions read in this version live in arena_, which is emptied
    // when the view moves on; those of the next one read ahead, in
    // next_arena_. The two change places from one version to the next.
    std::unique_ptr<VersionArena> arena_;
    std::unique_ptr<VersionArena> next_arena_;
    int versions_read_ = 0;
    PdfValueReader reader_;  // this thread's
    // Where a second thread reads half of a large version's definitions,
    // made for the first such version; emptied with arena_.
    std::optional<VersionArena> helper_arena_;
    ReadObjects current_;   // read in this version
    ReadObjects previous_;  // the previous definitions of what moved or was freed
    std::map<std::uint64_t, ObjectStream> streams_;  // by offset, read in this version
    std::vector<WrittenObject> written_;
    std::optional<std::vector<LightHandle>> pages_;  // listed in this version
    std::optional<std::string> declined_;
    std::unique_ptr<Ahead> ahead_;  // last: its thread reads into next_arena_
};

}  // namespace ostrel::history
