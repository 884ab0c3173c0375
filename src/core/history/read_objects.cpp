#include "core/history/read_objects.hpp"

#include <algorithm>

namespace ostrel::history {

void ReadObjects::clear(std::size_t numbers) {
    if (++stamp_ == 0) {
        // After 2^32 versions the old stamps could come back: none is kept.
        std::fill(slots_.begin(), slots_.end(), Slot());
        stamp_ = 1;
    }
    rest_.clear();
    if (numbers > slots_.size()) slots_.resize(numbers);
}

const ReadObjects::Read* ReadObjects::find(QPDFObjGen og) const {
    const int obj = og.getObj();
    if (in_array(obj)) {
        const Slot& slot = slots_[obj];
        if (slot.stamp == stamp_ && slot.gen == og.getGen()) return &slot.object;
    }
    if (rest_.empty()) return nullptr;
    auto found = rest_.find(og);
    return found != rest_.end() ? &found->second : nullptr;
}

// An object is held in its number's slot unless the slot holds another
// generation of the number this version: then in the map.
void ReadObjects::set(QPDFObjGen og, Read object) {
    const int obj = og.getObj();
    if (in_array(obj)) {
        Slot& slot = slots_[obj];
        if (slot.stamp != stamp_ || slot.gen == og.getGen()) {
            slot = Slot{object, og.getGen(), stamp_};
            return;
        }
    }
    rest_[og] = object;
}

}  // namespace ostrel::history
