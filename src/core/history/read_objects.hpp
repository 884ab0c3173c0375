// The definitions a reader has read in one version, by object number and
// generation: a flat array by number for the numbers the file's table plainly
// holds, and a hash map for the rest. Emptying it for the next version costs
// nothing: each slot carries the version it was written in. A version
// looks up its objects tens of thousands of times, where a node-based map
// would chase a pointer and divide by a prime for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <qpdf/QPDFObjGen.hh>
#include <unordered_map>
#include <vector>

namespace ostrel::history {

struct LightObject;

class ReadObjects {
  public:
    using Read = const LightObject*;  // null for a null object

    // Forgets everything; numbers below `numbers` go in the array from now on
    // (the caller bounds it, as the object table bounds its own).
    void clear(std::size_t numbers);

    // What was read for `og`, or null where nothing was.
    const Read* find(QPDFObjGen og) const;
    // Sets what was read for `og`, replacing what was.
    void set(QPDFObjGen og, Read object);

  private:
    struct Slot {
        Read object = nullptr;
        int gen = 0;
        std::uint32_t stamp = 0;  // the version it holds an object for
    };
    struct ObjGenHash {
        std::size_t operator()(QPDFObjGen og) const {
            return std::hash<long long>()((static_cast<long long>(og.getObj()) << 20) ^
                                          og.getGen());
        }
    };
    bool in_array(int obj) const {
        return obj >= 0 && static_cast<std::size_t>(obj) < slots_.size();
    }

    std::vector<Slot> slots_;  // by object number
    std::uint32_t stamp_ = 1;
    std::unordered_map<QPDFObjGen, Read, ObjGenHash> rest_;
};

}  // namespace ostrel::history
