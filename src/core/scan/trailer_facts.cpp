#include "core/scan/trailer_facts.hpp"

#include <utility>

#include "core/scan/byte_ops.hpp"

namespace ostrel {

Status read_trailer_facts(const FileIndex& index, ByteRange region, TrailerInfo& trailer) {
    auto digits = [&](ByteRange range) { return index.bytes().substr(range.begin, range.size()); };
    if (const ReferenceMatch* root = index.first_reference_in(region)) {
        auto obj = parse_u64(digits(root->obj_digits));
        if (!obj) return std::move(obj).error();
        auto gen = parse_u64(digits(root->gen_digits));
        if (!gen) return std::move(gen).error();
        trailer.set("Root", TrailerReference{{*obj, *gen}});
    }
    for (auto [key, matches] :
         {std::pair{"Size", &index.sizes()}, std::pair{"Prev", &index.prevs()}}) {
        if (auto text = index.first_number_in(*matches, region)) {
            auto value = parse_i64(*text);
            if (!value) return std::move(value).error();
            trailer.set(key, *value);
        }
    }
    if (index.first_in(Needle::encrypt, region)) trailer.set("Encrypt", true);
    return {};
}

}  // namespace ostrel
