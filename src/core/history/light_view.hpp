// The versions of a file read one after another as VersionView reads them,
// but each definition read into a small tree of its own (core/syntax) instead
// of a library document: the common file, with plain definitions and object
// streams compressed with zlib, costs a few microseconds an object. Anything
// else (encryption, other filters, syntax a lenient reader would have to
// guess at) makes it fail, and the caller reads the file with the library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/history/light_handle.hpp"
#include "core/history/version_table.hpp"
#include "core/history/xref_chain.hpp"

namespace ostrel::history {

class LightView {
  public:
    // `bytes` must outlive the view.
    explicit LightView(std::string_view bytes);
    LightView(const LightView&) = delete;
    LightView& operator=(const LightView&) = delete;

    // Moves on to `bounds`, the version after the last one. Failure: a file
    // this reader does not take; the view is then unusable.
    Status advance(const VersionBounds& bounds);

    // What the classification reads, as VersionObjects tells it. Reading an
    // object this reader does not take throws.
    LightHandle current(QPDFObjGen og) { return LightHandle(this, og, find(og)); }
    LightHandle previous(QPDFObjGen og);
    bool has_previous() const { return table_.has_previous(); }
    bool same_stream_data(QPDFObjGen og);
    const std::vector<WrittenObject>& written() const { return written_; }
    LightHandle trailer() { return LightHandle(this, &trailer_.value, false); }
    const std::vector<LightHandle>& all_pages();

    // The current definition of `og`; null where there is none.
    const LightObject* find(QPDFObjGen og);

  private:
    struct ObjectStream {
        std::string data;                    // decoded
        std::map<int, std::size_t> offsets;  // of each packed object in `data`
    };
    struct ObjGenHash {
        std::size_t operator()(QPDFObjGen og) const {
            return std::hash<long long>()((static_cast<long long>(og.getObj()) << 20) ^
                                          og.getGen());
        }
    };
    using Shared = std::shared_ptr<const LightObject>;

    Status read_moved(const TableStep& step);
    Result<Shared> read_loose(QPDFObjGen og, std::uint64_t offset);
    Result<Shared> read_packed(QPDFObjGen og, const Location& container_at, int container);
    Result<const ObjectStream*> object_stream(int container, std::uint64_t offset);
    Result<Shared> read_at(QPDFObjGen og, const Location& location,
                           const std::map<QPDFObjGen, Location>& before);
    Status set_trailer(QPDFObjectHandle trailer);

    std::string_view bytes_;
    QPDF context_;  // for the library's reading of cross-reference sections
    VersionTable table_;
    LightObject trailer_;
    std::unordered_map<QPDFObjGen, Shared, ObjGenHash> current_;  // read in this version
    std::unordered_map<QPDFObjGen, Shared, ObjGenHash> previous_;
    std::map<std::uint64_t, ObjectStream> streams_;  // by offset, read in this version
    std::vector<WrittenObject> written_;
    std::vector<LightHandle> pages_;
};

}  // namespace ostrel::history
