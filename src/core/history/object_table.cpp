#include "core/history/object_table.hpp"

namespace ostrel::history {

// Rows name at most one number each: twice the rows read leaves room for a
// file's numbers up to its /Size with a few gaps, and keeps the array within a
// small multiple of the rows already held in memory.
void ObjectTable::allow(std::size_t rows) { array_limit_ += 2 * rows; }

const Location* ObjectTable::find(QPDFObjGen og) const {
    if (in_slot(og)) return &slots_[og.getObj()].location;
    if (rest_.empty()) return nullptr;
    auto found = rest_.find(og);
    return found != rest_.end() ? &found->second : nullptr;
}

// An object is held in one place only: where it is already, else its
// number's slot if that is free, else the map.
void ObjectTable::set(QPDFObjGen og, const Location& location) {
    if (!rest_.empty()) {
        if (auto held = rest_.find(og); held != rest_.end()) {
            held->second = location;
            return;
        }
    }
    const int obj = og.getObj();
    if (obj >= 0 && !in_array(obj) && static_cast<std::size_t>(obj) < array_limit_)
        slots_.resize(static_cast<std::size_t>(obj) + 1);
    if (in_array(obj) && og.getGen() >= 0 &&
        (slots_[obj].gen < 0 || slots_[obj].gen == og.getGen())) {
        slots_[obj] = Slot{location, og.getGen()};
        return;
    }
    rest_[og] = location;
}

void ObjectTable::erase(QPDFObjGen og) {
    if (in_slot(og)) {
        slots_[og.getObj()].gen = -1;
        return;
    }
    rest_.erase(og);
}

}  // namespace ostrel::history
