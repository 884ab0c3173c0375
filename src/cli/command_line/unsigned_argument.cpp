/*
 * Reads command-line numbers as plain decimal with at most one leading '+', and wraps that reading
 * in a CLI11 validator that refuses any other text and rewrites accepted text in canonical
 * decimal.
 */
#include "cli/command_line/unsigned_argument.hpp"

#include <string>

namespace ostrel::cli {

std::optional<std::uint64_t> parse_unsigned_argument(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // This refuses a digit that would pass UINT64_MAX: after 1844674407370955161, digit 5 is
        // accepted (giving the maximum) but digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

CLI::Validator unsigned_argument() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::optional<std::uint64_t> value = parse_unsigned_argument(text);
            if (!value) {
                return "invalid value '" + text +
                       "': expected a decimal number from 0 to 18446744073709551615";
            }
            // Leading zeros and the '+' are dropped here, so "+010" becomes "10".
            text = std::to_string(*value);
            return {};
        },
        "");
}

}  // namespace ostrel::cli
