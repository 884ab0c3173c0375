// Where each object of a version is defined, by object number and
// generation: a flat array indexed by object number for the numbers a file
// plainly uses, and an ordered map for the rest (a second generation of a
// number, or a number far beyond the rows read so far). The array's length is
// bounded by the rows given to `allow`, so that a hostile object number or
// /Size cannot make it huge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <qpdf/QPDFObjGen.hh>
#include <utility>
#include <vector>

namespace ostrel::history {

struct Location {
    int type = 1;             // 1: at an offset; 2: packed in an object stream
    std::uint64_t field = 0;  // the offset, or the object stream's number
    int index = 0;
    bool operator==(const Location&) const = default;
};

class ObjectTable {
  public:
    // Lets the array reach further, in proportion to `rows` more rows read.
    void allow(std::size_t rows);

    const Location* find(QPDFObjGen og) const;
    void set(QPDFObjGen og, const Location& location);
    void erase(QPDFObjGen og);

    // How far the array reaches: the numbers below it that a file plainly uses.
    std::size_t numbers() const { return slots_.size(); }

    // Calls `visit(og, location)` for every object numbered `obj`, by generation.
    template <typename Visit>
    void for_number(int obj, Visit visit) const;
    // Calls `visit(og, location)` for every object, by number then generation.
    template <typename Visit>
    void for_each(Visit visit) const;

  private:
    struct Slot {
        Location location;
        int gen = -1;  // none held when negative
    };
    bool in_array(int obj) const {
        return obj >= 0 && static_cast<std::size_t>(obj) < slots_.size();
    }
    // Whether `og` is held in its number's slot (a negative generation never is).
    bool in_slot(QPDFObjGen og) const {
        return og.getGen() >= 0 && in_array(og.getObj()) && slots_[og.getObj()].gen == og.getGen();
    }

    std::vector<Slot> slots_;                         // by object number
    std::size_t array_limit_ = std::size_t{1} << 16;  // numbers below it may go in the array
    std::map<QPDFObjGen, Location> rest_;
};

template <typename Visit>
void ObjectTable::for_number(int obj, Visit visit) const {
    const Slot* slot = in_array(obj) && slots_[obj].gen >= 0 ? &slots_[obj] : nullptr;
    for (auto it = rest_.lower_bound(QPDFObjGen(obj, 0));
         it != rest_.end() && it->first.getObj() == obj; ++it) {
        if (slot && slot->gen < it->first.getGen()) {
            visit(QPDFObjGen(obj, slot->gen), slot->location);
            slot = nullptr;
        }
        visit(it->first, it->second);
    }
    if (slot) visit(QPDFObjGen(obj, slot->gen), slot->location);
}

template <typename Visit>
void ObjectTable::for_each(Visit visit) const {
    auto rest = rest_.begin();
    for (std::size_t obj = 0; obj < slots_.size(); ++obj) {
        const Slot& slot = slots_[obj];
        if (slot.gen < 0) continue;
        const QPDFObjGen og(static_cast<int>(obj), slot.gen);
        for (; rest != rest_.end() && rest->first < og; ++rest) visit(rest->first, rest->second);
        visit(og, slot.location);
    }
    for (; rest != rest_.end(); ++rest) visit(rest->first, rest->second);
}

}  // namespace ostrel::history
