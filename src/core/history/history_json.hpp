// The history as the JSON document "ostrel-history/1" (see README.md for its
// layout). A change of a member's meaning gets a new schema number.
#pragma once

#include <nlohmann/json.hpp>

#include "core/history/history.hpp"

namespace ostrel::history {

inline constexpr const char* kHistorySchema = "ostrel-history/1";

nlohmann::ordered_json to_json(const History& history);

}  // namespace ostrel::history
