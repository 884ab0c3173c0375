#include "cli/report_output/pretty_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ostrel::testing {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The same value written as it is made and dumped from a tree: the same bytes,
// at the top and one level down in an array.
TEST(PrettyJson, SameBytesAsTheTreesDump) {
    std::string text;
    cli::PrettyJson json(text);
    json.begin_object();
    json.key("n").number(std::uint64_t{18446744073709551615ULL});
    json.key("negative").number(std::int64_t{-42});
    json.key("yes").boolean(true).key("no").boolean(false);
    json.key("nothing").null();
    json.key("empty").begin_object().end_object();
    json.key("nested").begin_object().key("deeper").begin_object();
    json.key("x").number(std::uint64_t{0});
    json.end_object().end_object();
    json.key("q\"u\\o\n\x01\x7f\xc3\xa9").string("tab\there \xe2\x82\xac");
    json.end_object();

    OrderedJson tree = OrderedJson::object();
    tree["n"] = 18446744073709551615ULL;
    tree["negative"] = -42;
    tree["yes"] = true;
    tree["no"] = false;
    tree["nothing"] = nullptr;
    tree["empty"] = OrderedJson::object();
    tree["nested"]["deeper"]["x"] = 0U;
    tree["q\"u\\o\n\x01\x7f\xc3\xa9"] = "tab\there \xe2\x82\xac";
    EXPECT_EQ(text, tree.dump(2));

    std::string element;
    cli::PrettyJson nested(element, 1);
    nested.begin_object().key("a").begin_object().key("b").number(std::uint64_t{1});
    nested.end_object().end_object();
    EXPECT_EQ("[\n  " + element + "\n]",
              OrderedJson::array({OrderedJson{{"a", {{"b", 1}}}}}).dump(2));
}

// Bytes that are not UTF-8 become U+FFFD, as in the tree's dump with its
// replacing handler, instead of an exception out of the report.
TEST(PrettyJson, TextThatIsNotUtf8IsReplaced) {
    std::string text;
    cli::PrettyJson json(text);
    json.begin_object().key("caf\xe9").string("/Ink\xff").end_object();
    EXPECT_EQ(text, (OrderedJson{{"caf\xe9", "/Ink\xff"}}.dump(
                        2, ' ', false, OrderedJson::error_handler_t::replace)));
    EXPECT_NE(text.find("caf\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::testing
