/*
 * Builds the nlohmann ordered_json of a document's revisions, one object per revision: its
 * assessment label and counts, its action and kind count maps, and its trailer. Because
 * ordered_json keeps insertion order, members print in the order they are assigned here, which
 * fixes the layout shared by every report that uses it.
 */
#include "cli/report_output/revision_json.hpp"

#include <string>

namespace ostrel::cli {
namespace {

using Json = nlohmann::ordered_json;

Json count_map_json(const CountMap& counts) {
    Json object = Json::object();
    // Entries keep the count map's own iteration order.
    for (const auto& [key, count] : counts) object[key] = count;
    return object;
}

Json trailer_value_json(const TrailerValue& value) {
    Json object = Json::object();
    // A trailer value is a bool, an integer or, failing both, a reference. Each becomes a
    // one-member object named for its alternative; for example, the integer 5 gives {"Integer":
    // 5}.
    if (const bool* flag = std::get_if<bool>(&value)) {
        object["Boolean"] = *flag;
    } else if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
        object["Integer"] = *number;
    } else {
        const ObjectRef& id = std::get<TrailerReference>(value).id;
        Json ref = Json::object();
        ref["obj_num"] = id.obj_num;
        ref["gen_num"] = id.gen_num;
        // object["Reference"] first creates a null member, and indexing that null with "id" turns
        // it into an object holding the reference.
        object["Reference"]["id"] = std::move(ref);
    }
    return object;
}

Json revision_json(const Revision& revision) {
    Json assessment = Json::object();
    assessment["label"] = std::string(to_text(revision.assessment().label));
    assessment["annotation_objects"] = revision.assessment().annotation_objects;
    assessment["content_objects"] = revision.assessment().content_objects;
    assessment["structural_objects"] = revision.assessment().structural_objects;

    Json trailer = Json::object();
    for (const auto& [key, value] : revision.trailer()) trailer[key] = trailer_value_json(value);

    Json object = Json::object();
    object["index"] = revision.index;
    object["start_offset"] = revision.start_offset;
    object["end_offset"] = revision.end_offset;
    object["assessment"] = std::move(assessment);
    object["action_counts"] = count_map_json(revision.action_counts());
    object["kind_counts"] = count_map_json(revision.kind_counts());
    object["trailer"] = std::move(trailer);
    return object;
}

}  // namespace

Json revisions_json(const PdfDocument& document) {
    Json revisions = Json::array();
    for (const Revision& revision : document.revisions) {
        revisions.push_back(revision_json(revision));
    }
    return revisions;
}

}  // namespace ostrel::cli
