/*
 * Fills a revision's TrailerInfo from matches the FileIndex already found, without parsing the
 * trailer. The first reference in the region becomes Root, the first Size and Prev numbers are
 * copied, and any encrypt match sets Encrypt.
 */
#include "core/scan/trailer_facts.hpp"

#include <utility>

#include "core/scan/byte_ops.hpp"

namespace ostrel {

namespace {

Error too_large() { return Error("number too large to fit in target type"); }

}  // namespace

Status read_trailer_facts(const FileIndex& index, ByteRange region, TrailerInfo& trailer) {
    if (const ReferenceMatch* root = index.first_reference_in(region)) {
        // An overflowing object or generation number fails the whole read before anything is set.
        if (root->obj.too_large || root->gen.too_large) return too_large();
        trailer.set("Root", TrailerReference{{root->obj.value, root->gen.value}});
    }
    for (auto [key, matches] :
         {std::pair{"Size", &index.sizes()}, std::pair{"Prev", &index.prevs()}}) {
        // The region ends with its marker, whose bytes are no digits: no number runs past it.
        if (const NumberMatch* number = index.first_number_in(*matches, region)) {
            std::optional<std::int64_t> value = as_int64(number->value);
            // as_int64 gives none past the int64 range; Root may already be set when this fails.
            if (!value) return too_large();
            trailer.set(key, *value);
        }
    }
    if (index.first_in(Needle::encrypt, region)) trailer.set("Encrypt", true);
    return {};
}

}  // namespace ostrel
