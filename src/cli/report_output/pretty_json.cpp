#include "cli/report_output/pretty_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

namespace ostrel::cli {
namespace {

// The bytes a string holds as they are (printable ASCII but the quote and the
// backslash), looked up: a long report quotes millions of strings.
constexpr auto kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

bool is_plain(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return kPlainBytes[static_cast<unsigned char>(c)]; });
}

}  // namespace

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
    new_line();
    return *this;
}

PrettyJson& PrettyJson::close(char bracket) {
    --depth_;
    if (has_members_.back() && !compact_) {
        text_ += '\n';
        indent(depth_);
    }
    text_ += bracket;
    has_members_.pop_back();
    return *this;
}

// A plain key is written with its line start and its colon at once: a long
// report is mostly keys.
PrettyJson& PrettyJson::key(std::string_view name) {
    if (!is_plain(name)) {
        new_line();
        quoted(name);
        text_.append(": ", compact_ ? 1 : 2);
        return *this;
    }
    const bool after_member = has_members_.back();
    has_members_.back() = true;
    const std::size_t indent = compact_ ? 0 : static_cast<std::size_t>(2 * depth_);
    const std::size_t at = text_.size();
    text_.resize(at + (after_member ? 1 : 0) + (compact_ ? 0 : 1) + indent + name.size() +
                 (compact_ ? 3 : 4));
    char* out = text_.data() + at;
    if (after_member) *out++ = ',';
    if (!compact_) {
        *out++ = '\n';
        std::memset(out, ' ', indent);
        out += indent;
    }
    *out++ = '"';
    if (!name.empty()) std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = '"';
    *out++ = ':';
    if (!compact_) *out = ' ';
    return *this;
}

PrettyJson& PrettyJson::number(std::uint64_t value) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

PrettyJson& PrettyJson::number(std::int64_t value) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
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

// Most of a long report is members and elements: each line's start is written
// at once, and so is each plain string.
void PrettyJson::new_line() {
    const bool after_member = has_members_.back();
    has_members_.back() = true;
    if (compact_) {
        if (after_member) text_ += ',';
        return;
    }
    const std::size_t separator = after_member ? 2 : 1;
    const std::size_t at = text_.size();
    text_.resize(at + separator + static_cast<std::size_t>(2 * depth_), ' ');
    std::memcpy(text_.data() + at, after_member ? ",\n" : "\n", separator);
}

void PrettyJson::quoted(std::string_view value) {
    if (is_plain(value)) {
        const std::size_t at = text_.size();
        text_.resize(at + value.size() + 2);
        char* out = text_.data() + at;
        out[0] = '"';
        if (!value.empty()) std::memcpy(out + 1, value.data(), value.size());
        out[value.size() + 1] = '"';
        return;
    }
    // Escapes exactly as the tree's dump() would; bytes that are not UTF-8 become U+FFFD
    // rather than an exception.
    text_ += nlohmann::json(std::string(value))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::cli
