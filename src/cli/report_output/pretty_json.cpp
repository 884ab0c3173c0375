#include "cli/report_output/pretty_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ostrel::cli {

PrettyJson& PrettyJson::begin_object() {
    text_ += '{';
    has_members_.push_back(false);
    ++depth_;
    return *this;
}

PrettyJson& PrettyJson::end_object() { return close('}'); }

PrettyJson& PrettyJson::begin_array() {
    text_ += '[';
    has_members_.push_back(false);
    ++depth_;
    return *this;
}

PrettyJson& PrettyJson::end_array() { return close(']'); }

PrettyJson& PrettyJson::element() {
    text_ += has_members_.back() ? ",\n" : "\n";
    has_members_.back() = true;
    indent(depth_);
    return *this;
}

PrettyJson& PrettyJson::close(char bracket) {
    --depth_;
    if (has_members_.back()) {
        text_ += '\n';
        indent(depth_);
    }
    text_ += bracket;
    has_members_.pop_back();
    return *this;
}

PrettyJson& PrettyJson::key(std::string_view name) {
    text_ += has_members_.back() ? ",\n" : "\n";
    has_members_.back() = true;
    indent(depth_);
    quoted(name);
    text_ += ": ";
    return *this;
}

PrettyJson& PrettyJson::number(std::uint64_t value) {
    text_ += std::to_string(value);
    return *this;
}

PrettyJson& PrettyJson::number(std::int64_t value) {
    text_ += std::to_string(value);
    return *this;
}

PrettyJson& PrettyJson::boolean(bool value) {
    text_ += value ? "true" : "false";
    return *this;
}

PrettyJson& PrettyJson::null() {
    text_ += "null";
    return *this;
}

PrettyJson& PrettyJson::string(std::string_view value) {
    quoted(value);
    return *this;
}

void PrettyJson::indent(int depth) { text_.append(static_cast<std::size_t>(2 * depth), ' '); }

void PrettyJson::quoted(std::string_view value) {
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        text_ += '"';
        text_ += value;
        text_ += '"';
        return;
    }
    // Escapes exactly as the tree's dump() would; bytes that are not UTF-8 become U+FFFD
    // rather than an exception.
    text_ += nlohmann::json(std::string(value))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::cli
