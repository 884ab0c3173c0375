#include "core/history/read_objects.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace ostrel::history {
namespace {

// The definitions read answer like a map emptied at each version, whatever mix
// of numbers in the array, other generations of them and numbers past its
// reach (until it grows to them) they hold.
TEST(ReadObjects, BehaveLikeAMapEmptiedEachVersion) {
    std::mt19937_64 random(7);
    // Stand-ins for definitions: only their addresses are compared.
    const LightObject* const objects[] = {nullptr, reinterpret_cast<const LightObject*>(16),
                                          reinterpret_cast<const LightObject*>(32)};
    ReadObjects read;
    std::map<QPDFObjGen, const LightObject*> reference;
    auto pick = [&] {
        const int obj = random() % 4 == 0 ? 500 + static_cast<int>(random() % 20)
                                          : static_cast<int>(random() % 40);
        return QPDFObjGen(obj, static_cast<int>(random() % 3));
    };
    read.clear(100);
    for (int step = 0; step < 20000; ++step) {
        if (step % 500 == 499) {
            // The array reaches further as the table grows.
            read.clear(step < 10000 ? 100 : 600);
            reference.clear();
        }
        const QPDFObjGen og = pick();
        const LightObject* object = objects[random() % 3];
        read.set(og, object);
        reference[og] = object;
        const QPDFObjGen probe = pick();
        const ReadObjects::Read* found = read.find(probe);
        auto expected = reference.find(probe);
        ASSERT_EQ(found != nullptr, expected != reference.end()) << probe.unparse(' ');
        if (found) {
            ASSERT_EQ(*found, expected->second) << probe.unparse(' ');
        }
    }
}

}  // namespace
}  // namespace ostrel::history
