// What the classification of one version reads: the objects it wrote or freed,
// and every object as this version and the one before it define them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "core/history/history.hpp"

namespace ostrel::history {

struct WrittenObject {
    QPDFObjGen og;
    std::optional<int> packed_in;   // the object stream holding it
    Action action = Action::added;  // added, redefined or freed
};

class VersionObjects {
  public:
    virtual ~VersionObjects() = default;
    // The version's document: its trailer, pages and any object by number.
    virtual QPDF& document() = 0;
    virtual QPDFObjectHandle current(QPDFObjGen og) = 0;
    // The previous version's definition; only for objects it defined.
    virtual QPDFObjectHandle previous(QPDFObjGen og) = 0;
    virtual bool has_previous() const = 0;
    // Whether the stream data of a redefined stream equals its previous data.
    virtual bool same_stream_data(QPDFObjGen og) = 0;
    // The objects this version wrote and those it freed, by object number.
    virtual const std::vector<WrittenObject>& written() const = 0;
    // The objects this version wrote outside object streams, by offset.
    virtual std::map<std::uint64_t, QPDFObjGen> written_at() = 0;
};

}  // namespace ostrel::history
