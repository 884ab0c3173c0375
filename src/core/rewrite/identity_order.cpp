#include "core/rewrite/identity_order.hpp"

#include <utility>

namespace ostrel {

LargeVector<std::size_t> latest_definitions(const LargeVector<Definition>& definitions) {
    std::uint64_t largest_generation = 0;
    for (const Definition& d : definitions)
        largest_generation = std::max(largest_generation, d.generation);
    const IdentityOrder identity(largest_generation);
    const LargeVector<Keyed> order = identity.sorted(definitions.size(), [&](std::size_t i) {
        return std::pair(definitions[i].number, definitions[i].generation);
    });
    LargeVector<std::size_t> latest;
    for_each_latest(order, identity, [&](const Keyed& keyed) { latest.push_back(keyed.index); });
    return latest;
}

}  // namespace ostrel
