// The text form of a history, for a person: one block per version, then the
// signatures, the false boundaries and the trailing bytes.
#pragma once

#include <string>

#include "core/history/history.hpp"

namespace ostrel::cli {

std::string history_text(const history::History& history);

}  // namespace ostrel::cli
