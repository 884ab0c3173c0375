#include "cli/shell/triage/triage_line.hpp"

#include <nlohmann/json.hpp>

#include "cli/report_output/revision_json.hpp"
#include "cli/shell/history/history_json_text.hpp"

namespace ostrel::cli {

// The line is the tree's compact dump, but its history, often most of it, is
// written as text: the members before it and after it are dumped as trees of
// their own and joined around it.
Result<std::string> render_triage_line(const triage::TriageRecord& record) {
    using Json = nlohmann::ordered_json;
    try {
        Json before = Json::object();
        before["path"] = record.path;
        before["size"] = record.size ? Json(*record.size) : Json(nullptr);
        before["sha256"] = record.sha256 ? Json(*record.sha256) : Json(nullptr);
        before["revisions"] = record.document ? revisions_json(*record.document) : Json(nullptr);
        Json after = Json::object();
        after["error"] = record.error ? Json(*record.error) : Json(nullptr);
        after["history_error"] = record.history_error ? Json(*record.history_error) : Json(nullptr);
        std::string line = before.dump(-1, ' ', false, Json::error_handler_t::replace);
        line.back() = ',';  // for its closing brace
        line += "\"history\":";
        if (record.history) {
            write_history_json(*record.history, line, PrettyJson::Layout::compact);
        } else {
            line += "null";
        }
        line += ',';
        line += after.dump(-1, ' ', false, Json::error_handler_t::replace).substr(1);
        line += '\n';
        return line;
    } catch (const Json::exception& error) {
        return Error(error.what());
    }
}

}  // namespace ostrel::cli
