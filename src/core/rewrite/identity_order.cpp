/*
 * Picks, for each object number, the index of its latest definition in file order.
 */
#include "core/rewrite/identity_order.hpp"

namespace ostrel {

LargeVector<std::size_t> latest_definitions(const LargeVector<Definition>& definitions) {
    return latest_by_number(definitions.size(), [&](std::size_t i) {
        // Highest generation wins; among equal generations, the later definition wins.
        return std::pair(definitions[i].number, definitions[i].generation);
    });
}

}  // namespace ostrel
