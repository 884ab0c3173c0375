// JSON text written as it is made, in exactly the layout of nlohmann-json's
// dump(2): two spaces per level, "key": value, an empty object as {}; or, made
// compact, of its dump(): no line ends nor spaces. For reports too long to
// build as a tree first.
//
//   std::string text;
//   PrettyJson json(text);
//   json.begin_object();
//   json.key("index").number(1);
//   json.end_object();  // text == "{\n  \"index\": 1\n}"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

class PrettyJson {
  public:
    enum class Layout { indented, compact };

    // Appends to `text`; `depth`: the nesting level the first value is at,
    // for a value that is part of an array written elsewhere.
    explicit PrettyJson(std::string& text, int depth = 0, Layout layout = Layout::indented)
        : text_(text), depth_(depth), compact_(layout == Layout::compact) {}

    PrettyJson& begin_object();
    PrettyJson& end_object();
    // An array: element() before each of its values.
    PrettyJson& begin_array();
    PrettyJson& end_array();
    PrettyJson& element();
    // The next member's key. Throws nlohmann-json's type_error for text that is not UTF-8.
    PrettyJson& key(std::string_view name);
    PrettyJson& number(std::uint64_t value);
    PrettyJson& number(std::int64_t value);
    PrettyJson& boolean(bool value);
    PrettyJson& null();
    // Throws nlohmann-json's type_error for text that is not UTF-8.
    PrettyJson& string(std::string_view value);

  private:
    void indent(int depth);
    // A comma after an earlier member, then a line end and the indent.
    void new_line();
    void quoted(std::string_view value);

    std::string& text_;
    int depth_;
    bool compact_;
    PrettyJson& close(char bracket);

    std::vector<char> has_members_;  // one entry per open object or array
};

}  // namespace ostrel::cli
