// The light value reader against the object library it stands in for: what it
// reads is of the library's kind, values it calls equal are those the library
// unparses alike, and what a lenient reader would have to guess at it declines.
#include "core/syntax/pdf_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "core/history/light_handle.hpp"
#include "core/syntax/pdf_syntax.hpp"

namespace ostrel {
namespace {

// Reads one value from offset 0 and accepts it only if nothing but blanks follows. Anything left
// unread after a well-formed value counts as a decline, just like a failed read.
std::optional<PdfTree> read_all(const std::string& text) {
    std::size_t at = 0;
    std::optional<PdfTree> value = read_pdf_tree(text, at);
    if (value && skip_blank(text, at) != text.size()) return std::nullopt;
    return value;
}

// The test readies the context with emptyPDF first. Text holding an indirect reference is parsed
// into that document.
QPDFObjectHandle library_value(QPDF& context, const std::string& text) {
    return QPDFObjectHandle::parse(&context, text);
}

// Each text must be read whole and report the same type name as the library does. For strings and
// names, the decoded text must also match.
TEST(PdfValue, ReadsPlainValuesAsTheLibraryDoes) {
    QPDF context;
    context.emptyPDF();
    const std::string texts[] = {
        "<< /Type /Annot /Rect [0 0 9.5 -3] /NM (a) /F 4 /P 3 0 R >>",
        "[1 -2 +3 .5 -.25 4. (s) <61 6> /N#41 true false null 12 0 R [] << >>]",
        "(a\\\r\nb\\\nc)",
        "(nested (parens) \\( and \\) \\\\ \\n\\r\\t\\b\\f \\101\\7\\0012 \\q)",
        "(line\rends\r\nall\nread)",
        "<< /A 1 /A 2 /B null % a comment\n /C [ ] >>",
        "/A#20B",
        "  \n 42",
        "9 0 R",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::optional<PdfTree> value = read_all(text);
        ASSERT_TRUE(value);
        // The handle points at value->value, which stays alive in the optional for the rest of
        // this loop pass.
        history::LightHandle light(nullptr, &value->value, false);
        // Only "9 0 R" takes this branch. A reference is checked on its object and generation
        // alone; its type name is never compared with the library's.
        if (light.isIndirect()) {
            EXPECT_EQ(light.getObjGen(), QPDFObjGen(9, 0));
            continue;
        }
        QPDFObjectHandle library = library_value(context, text);
        EXPECT_EQ(light.getTypeName(), library.getTypeName());
        // Escapes, line continuations and line-end forms must decode alike. For example, the octal
        // escape \101 must come out as A in both.
        if (library.isString()) {
            EXPECT_EQ(value->value.text(), library.getStringValue());
        }
        if (library.isName()) {
            EXPECT_EQ(value->value.text(), library.getName());
        }
    }
}

// Each text must make read_all return nullopt, whether the reader fails outright or stops early
// and leaves bytes behind. The list covers broken name escapes, malformed numbers and hex strings,
// unclosed containers, stray delimiters, references the reader refuses, and a hundred nested
// brackets.
TEST(PdfValue, DeclinesWhatALenientReaderWouldGuessAt) {
    for (const std::string& text :
         std::vector<std::string>{"/A#4",
                                  "/A#4G",
                                  "/A#00",
                                  "/",
                                  "1.2.3",
                                  "+1.5",
                                  "--1",
                                  "1e5",
                                  "<< /A >>",
                                  "<< 1 2 >>",
                                  "[1 2",
                                  "(open",
                                  "<6G>",
                                  "<61",
                                  "foo",
                                  "R",
                                  "99999999999999999999",
                                  "0 0 R",
                                  "-1 0 R",
                                  "+1 0 R",
                                  "1073741824 0 R",
                                  ")",
                                  "{",
                                  std::string(100, '[') + std::string(100, ']')}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_all(text));
    }
}

// The expected answer is not written in the table. For each pair, it is whether the library
// unparses both texts to the same output. So a pair such as "(x)" and "/x" must come out unequal,
// since a string and a name unparse differently.
TEST(PdfValue, EqualWhereTheLibraryUnparsesAlike) {
    QPDF context;
    context.emptyPDF();
    const std::pair<std::string, std::string> pairs[] = {
        {"(a)", "<61>"},
        {"(A)", "(\\101)"},
        {"(a\nb)", "(a\r\nb)"},
        {"(ab)", "(a\\\nb)"},
        {"/AB", "/A#42"},
        {"1", "+1"},
        {"0", "-0"},
        {"1.0", "1.00"},
        {"1", "1.0"},
        {"(x)", "/x"},
        {"true", "(true)"},
        {"<< /A 1 /B null >>", "<< /A 1 >>"},
        {"<< /A 1 /A 2 >>", "<< /A 2 >>"},
        {"<< /B 1 /A 2 >>", "<< /A 2 /B 1 >>"},
        {"<< /A [1 << /C null >>] >>", "<< /A [1 << >>] >>"},
        {"[null]", "[]"},
        {"[1 (2)]", "[1 2]"},
        {"[5 0 R]", "[5 0 R]"},
        {"[5 0 R]", "[5 1 R]"},
        {"[5 0 R]", "[6 0 R]"},
        {"<< /Sub << /X 1 >> >>", "<< /Sub << /X 2 >> >>"},
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " / " + second);
        std::optional<PdfTree> a = read_all(first);
        std::optional<PdfTree> b = read_all(second);
        ASSERT_TRUE(a && b);
        // Both sides are parsed into the same context, so their unparsed forms are comparable.
        const bool library =
            library_value(context, first).unparse() == library_value(context, second).unparse();
        EXPECT_EQ(same_value(history::LightHandle(nullptr, &a->value, false),
                             history::LightHandle(nullptr, &b->value, false)),
                  library);
    }
}

}  // namespace
}  // namespace ostrel
