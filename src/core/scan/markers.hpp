// The byte patterns that annotation tools leave behind, in report order.
#pragma once

#include <array>
#include <string_view>

#include "core/model.hpp"
#include "core/scan/file_index.hpp"

namespace ostrel {

struct AnnotationMarker {
    std::string_view name;     // the label shown to users and used as a tag
    std::string_view pattern;  // matched as exact bytes, spaces included
    Needle needle;             // the same bytes in the file index
    Tag tag;
};

inline constexpr std::array<AnnotationMarker, 8> kAnnotationMarkers = {{
    {"type_annot", "/Type /Annot", Needle::type_annot, Tag::type_annot},
    {"subtype_stamp", "/Subtype /Stamp", Needle::subtype_stamp, Tag::subtype_stamp},
    {"subtype_ink", "/Subtype /Ink", Needle::subtype_ink, Tag::subtype_ink},
    {"ink_list", "/InkList", Needle::ink_list, Tag::ink_list},
    {"apple_draw", "/PPKType (draw)", Needle::apple_draw, Tag::apple_draw},
    {"apple_extras", "/AAPL:AKExtras", Needle::apple_extras, Tag::apple_extras},
    {"apple_v2", "/AAPL:AKAnnotationV2", Needle::apple_v2, Tag::apple_v2},
    {"mobile_user", "Mobile User", Needle::mobile_user, Tag::mobile_user},
}};

}  // namespace ostrel
