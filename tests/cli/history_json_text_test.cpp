/*
 * Checks that `cli::write_history_json`, which writes a history's JSON text directly, yields the
 * very same bytes as building the tree with `history::to_json` and dumping it. Both the two-space
 * indented layout (indent 2) and the compact layout (indent -1) are checked, with invalid UTF-8
 * replaced. The history built here fills every member kind, including empty versions, default
 * signatures, negative numbers and bytes that are not UTF-8. A near-empty history and one large
 * enough to use the second writing thread are checked as well.
 */
#include "cli/shell/history/history_json_text.hpp"

#include <gtest/gtest.h>

#include "core/history/history_json.hpp"

namespace ostrel::testing {
namespace {

using history::Action;
using history::Category;

// Written as it is made, the document is the tree's dump byte for byte: every
// member, empty and full arrays, nulls and text that is not UTF-8.
TEST(HistoryJsonText, SameBytesAsTheTreesDump) {
    history::History h;
    // "\xff" is never valid UTF-8, so both writers must handle it with the same replacement.
    h.path = "dir/\xff-file.pdf";
    h.size = 1234;
    h.sha256 = std::string(64, 'a');
    h.trailing_bytes = 3;
    history::Version base;
    base.index = 1;
    base.revisions = {1};
    base.end_offset = 500;
    base.xref = history::XrefKind::table;
    base.changes = {Category::structure};
    base.evidence = {"base document: 1 objects"};
    base.objects.push_back(
        {1, 0, Action::added, "/Catalog", std::nullopt, std::nullopt, {}, Category::structure});
    history::Version update;
    update.index = 2;
    update.revisions = {2, 3};
    update.start_offset = 500;
    update.end_offset = 900;
    update.xref = history::XrefKind::stream;
    update.changes = {Category::content, Category::annotations};
    // "\xe9" at the end of a string is not valid UTF-8 on its own.
    update.evidence = {"page 1 (3 0 R): /Annots, /Contents changed", "caf\xe9"};
    update.objects.push_back({3,
                              0,
                              Action::redefined,
                              "/Page",
                              std::nullopt,
                              7,
                              {"/Annots", "/Contents"},
                              Category::content});
    update.objects.push_back(
        {5, 2, Action::freed, "/Annot", "/Ink", std::nullopt, {}, Category::annotations});
    // Only `index` is set here, which exercises default members and empty arrays.
    history::Version empty;
    empty.index = 3;
    h.versions = {base, update, empty};
    h.false_boundaries.push_back({120, 130, 1, "string"});
    history::Signature signature;
    signature.field = "Signature1";
    signature.obj_num = 9;
    // The -1 checks that negative integers are written the same way.
    signature.byte_range = {0, 10, 20, -1};
    signature.version = 2;
    signature.intact = false;
    signature.docmdp = 2;
    signature.after = {Category::annotations};
    signature.permitted = true;
    // A default-constructed signature exercises the null and empty members.
    history::Signature bare;
    h.signatures = {signature, bare};

    std::string text;
    cli::write_history_json(h, text);
    // Arguments: indent 2, space as the indent character, no ASCII escaping, and invalid UTF-8
    // replaced.
    EXPECT_EQ(text,
              history::to_json(h).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    text.clear();
    cli::write_history_json(h, text, cli::PrettyJson::Layout::compact);
    EXPECT_EQ(text,
              history::to_json(h).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A default history apart from one empty version.
    history::History nothing;
    nothing.versions = {empty};
    text.clear();
    cli::write_history_json(nothing, text);
    EXPECT_EQ(text, history::to_json(nothing).dump(2, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));

    // A history of tens of thousands of objects has its later versions
    // written on a second thread, and is the same document.
    history::History large = h;
    // Adds 12,000 objects (numbers 10 to 12,009) to each of versions 2 and 3, 24,000 in all.
    for (history::Version* version : {&large.versions[1], &large.versions[2]}) {
        for (int num = 10; num < 12'010; ++num)
            version->objects.push_back(
                {num, 0, Action::added, "/Annot", "/Ink", std::nullopt, {}, Category::annotations});
    }
    // Each layout is paired with the indent its tree dump needs.
    for (auto [layout, indent] : {std::pair{cli::PrettyJson::Layout::indented, 2},
                                  std::pair{cli::PrettyJson::Layout::compact, -1}}) {
        text.clear();
        cli::write_history_json(large, text, layout);
        EXPECT_EQ(text, history::to_json(large).dump(indent, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace ostrel::testing
