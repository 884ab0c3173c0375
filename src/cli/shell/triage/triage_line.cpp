#include "cli/shell/triage/triage_line.hpp"

#include <nlohmann/json.hpp>

#include "cli/report_output/revision_json.hpp"
#include "core/history/history_json.hpp"

namespace ostrel::cli {

Result<std::string> render_triage_line(const triage::TriageRecord& record) {
    using Json = nlohmann::ordered_json;
    try {
        Json line = Json::object();
        line["path"] = record.path;
        line["size"] = record.size ? Json(*record.size) : Json(nullptr);
        line["sha256"] = record.sha256 ? Json(*record.sha256) : Json(nullptr);
        line["revisions"] = record.document ? revisions_json(*record.document) : Json(nullptr);
        line["history"] = record.history ? history::to_json(*record.history) : Json(nullptr);
        line["error"] = record.error ? Json(*record.error) : Json(nullptr);
        line["history_error"] = record.history_error ? Json(*record.history_error) : Json(nullptr);
        return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const Json::exception& error) {
        return Error(error.what());
    }
}

}  // namespace ostrel::cli
