#include "core/history/object_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace ostrel::history {
namespace {

using Listing = std::vector<std::pair<QPDFObjGen, Location>>;

Listing listing(const std::map<QPDFObjGen, Location>& reference, int only_number = -1) {
    Listing rows;
    for (const auto& [og, location] : reference)
        if (only_number < 0 || og.getObj() == only_number) rows.emplace_back(og, location);
    return rows;
}

// The table answers, and lists, like an ordered map, whatever mix of numbers in
// its array, other generations of them, numbers past the array's reach and
// numbers that come within it later it holds; and sets, erases and sets again.
TEST(ObjectTable, BehavesLikeAnOrderedMap) {
    std::mt19937_64 random(11);
    ObjectTable table;
    std::map<QPDFObjGen, Location> reference;
    auto pick = [&]() -> QPDFObjGen {
        switch (random() % 5) {
            case 0:
                return QPDFObjGen(static_cast<int>(random() % 60), 0);  // in the array, often again
            case 1:
                return QPDFObjGen(static_cast<int>(random() % 60), static_cast<int>(random() % 3));
            case 2:
                return QPDFObjGen(70000 + static_cast<int>(random() % 200),
                                  0);  // reached once allowed
            case 3:
                return QPDFObjGen((1 << 29) + static_cast<int>(random() % 5),
                                  0);  // never in the array
            default:
                return QPDFObjGen(static_cast<int>(random() % 60),
                                  -1);  // a generation no slot takes
        }
    };
    for (int step = 0; step < 20000; ++step) {
        if (step == 10000) table.allow(5000);
        const QPDFObjGen og = pick();
        if (random() % 3 == 0) {
            table.erase(og);
            reference.erase(og);
        } else {
            const Location location{1 + static_cast<int>(random() % 2), random() % 1000,
                                    static_cast<int>(random() % 7)};
            table.set(og, location);
            reference[og] = location;
        }
        const QPDFObjGen probe = pick();
        const Location* found = table.find(probe);
        auto expected = reference.find(probe);
        ASSERT_EQ(found != nullptr, expected != reference.end()) << step;
        if (found) {
            ASSERT_EQ(*found, expected->second) << step;
        }
        if (step % 500 == 0) {
            Listing all;
            table.for_each(
                [&](QPDFObjGen at, const Location& location) { all.emplace_back(at, location); });
            ASSERT_EQ(all, listing(reference)) << step;
        }
        if (probe.getGen() >= 0) {  // a number's listing starts at generation 0
            Listing number;
            table.for_number(probe.getObj(), [&](QPDFObjGen at, const Location& location) {
                number.emplace_back(at, location);
            });
            Listing wanted = listing(reference, probe.getObj());
            std::erase_if(wanted, [](const auto& row) { return row.first.getGen() < 0; });
            ASSERT_EQ(number, wanted) << step;
        }
    }
}

}  // namespace
}  // namespace ostrel::history
