/*
 * Turns a History into the JSON document that kHistorySchema names. Each struct has its own
 * builder, and to_json gathers their results. ordered_json keeps members in insertion order, so
 * the assignment order below is the order the output shows. Optional fields become JSON null
 * instead of being left out, so every member is always present.
 */
#include "core/history/history_json.hpp"

namespace ostrel::history {
namespace {

using Json = nlohmann::ordered_json;

// An empty optional gives JSON null; a filled one gives its value, for example an optional int 12
// gives 12.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Category names are kept in the list's own order, which for a version's changes is
// kCategoryOrder.
Json categories(const std::vector<Category>& list) {
    Json array = Json::array();
    for (Category category : list) array.push_back(name_of(category));
    return array;
}

Json object_json(const ObjectChange& change) {
    Json object;
    object["obj_num"] = change.obj_num;
    object["gen_num"] = change.gen_num;
    object["action"] = name_of(change.action);
    object["type"] = change.type;
    object["subtype"] = or_null(change.subtype);
    object["packed_in"] = or_null(change.packed_in);
    object["changed_keys"] = change.changed_keys;
    return object;
}

Json version_json(const Version& version) {
    Json object;
    object["index"] = version.index;
    object["revisions"] = version.revisions;
    object["start_offset"] = version.start_offset;
    object["end_offset"] = version.end_offset;
    object["sha256"] = version.sha256;
    object["xref"] = name_of(version.xref);
    // The verdict is "base" for version 1. Otherwise it is "structure" when nothing was
    // classified, else the first and strongest change. For example, changes {form_fill, metadata}
    // give "form_fill".
    object["verdict"] = version.base()            ? "base"
                        : version.changes.empty() ? "structure"
                                                  : name_of(version.changes.front());
    object["changes"] = categories(version.changes);
    object["evidence"] = version.evidence;
    object["objects"] = Json::array();
    for (const ObjectChange& change : version.objects)
        object["objects"].push_back(object_json(change));
    return object;
}

Json signature_json(const Signature& signature) {
    Json object;
    object["field"] = signature.field;
    // The signature's object is written as a two-item array, object number then generation.
    object["object"] = Json::array({signature.obj_num, signature.gen_num});
    object["subfilter"] = or_null(signature.subfilter);
    object["byte_range"] = signature.byte_range;
    object["signed_end"] = signature.signed_end;
    object["version"] = or_null(signature.version);
    object["whole_file"] = signature.whole_file;
    object["intact"] = or_null(signature.intact);
    object["docmdp"] = or_null(signature.docmdp);
    object["after"] = categories(signature.after);
    object["permitted"] = or_null(signature.permitted);
    return object;
}

}  // namespace

// Builds the top-level document: schema, file facts, versions, false boundaries, trailing bytes
// and signatures, in that order.
nlohmann::ordered_json to_json(const History& history) {
    Json document;
    document["schema"] = kHistorySchema;
    document["file"] = {{"path", history.path}, {"size", history.size}, {"sha256", history.sha256}};
    document["versions"] = Json::array();
    for (const Version& version : history.versions)
        document["versions"].push_back(version_json(version));
    document["false_boundaries"] = Json::array();
    for (const FalseBoundary& boundary : history.false_boundaries) {
        // Each boundary becomes an object with its marker offset, the raw revision's end and
        // index, and its reason.
        document["false_boundaries"].push_back({{"offset", boundary.offset},
                                                {"end_offset", boundary.end_offset},
                                                {"revision", boundary.revision},
                                                {"reason", boundary.reason}});
    }
    document["trailing_bytes"] = history.trailing_bytes;
    document["signatures"] = Json::array();
    for (const Signature& signature : history.signatures)
        document["signatures"].push_back(signature_json(signature));
    return document;
}

}  // namespace ostrel::history
