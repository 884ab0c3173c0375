// Compact text forms of scan results, so that tests compare whole revisions in one line.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "core/model.hpp"

namespace ostrel::testing {

// Copies the counts into a std::map so keys come out sorted, giving for example "added=1
// changed=2". An empty map gives an empty string.
inline std::string sorted(const CountMap& counts) {
    std::map<std::string, std::uint64_t> ordered(counts.begin(), counts.end());
    std::string out;
    for (const auto& [key, n] : ordered)
        out += (out.empty() ? "" : " ") + key + "=" + std::to_string(n);
    return out;
}

// Keys are sorted. A bool prints as true or false, an integer in decimal, and a reference as
// obj/gen. A value of any other alternative leaves its text empty but still lists "Key=".
inline std::string describe(const TrailerInfo& trailer) {
    std::map<std::string, std::string> ordered;
    for (const auto& [key, value] : trailer) {
        std::string text;
        if (auto* b = std::get_if<bool>(&value)) text = *b ? "true" : "false";
        if (auto* i = std::get_if<std::int64_t>(&value)) text = std::to_string(*i);
        if (auto* r = std::get_if<TrailerReference>(&value)) {
            text = std::to_string(r->id.obj_num) + "/" + std::to_string(r->id.gen_num);
        }
        ordered[key] = text;
    }
    std::string out;
    for (const auto& [key, text] : ordered) out += (out.empty() ? "" : " ") + key + "=" + text;
    return out;
}

// "0..120 | added=2 | catalog=1 page=1 | structural_or_metadata_only 0/0/2 | Root=1/0 Size=3"
inline std::string describe(const Revision& r) {
    // The three assessment numbers are the annotation, content and structural object counts, in
    // that order.
    std::ostringstream out;
    out << r.start_offset << ".." << r.end_offset << " | " << sorted(r.action_counts()) << " | "
        << sorted(r.kind_counts()) << " | " << to_text(r.assessment().label) << " "
        << r.assessment().annotation_objects << "/" << r.assessment().content_objects << "/"
        << r.assessment().structural_objects << " | " << describe(r.trailer());
    return out.str();
}

// "annot [type_annot subtype_ink ink_list subtype=Ink type=Annot]"
inline std::string describe(const ObjectOccurrence& o) {
    // Tags appear in the order tags() gives them, not sorted. The action follows the closing
    // bracket.
    std::string out(o.kind_label());
    out += " [";
    bool first = true;
    for (const auto& tag : o.tags()) {
        out += (first ? "" : " ") + tag;
        first = false;
    }
    return out + "] " + std::string(to_text(o.action));
}

}  // namespace ostrel::testing
