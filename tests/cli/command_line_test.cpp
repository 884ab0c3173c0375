/*
 * Tests for parse_command_line, which returns either a ParserText (help or an error to show) or a
 * Cli holding one subcommand's record. parser_text and parsed_as unwrap that result, one for the
 * shown text and one for the parsed record. Table-driven suites check four things: the help text
 * of each command, how a parse error is laid out, that unsigned values are read strictly, and how
 * list, extract and inspect arguments land in their records, with paths kept byte for byte.
 */
#include "cli/command_line/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::cli {
namespace {

using Args = std::vector<std::string>;

// The text the parser shows instead of a command, or "(parsed)".
std::string parser_text(const Args& args) {
    // get_if finds the ParserText alternative; any successful parse collapses to the marker
    // "(parsed)", so a test that compares text fails with a readable value.
    auto parsed = parse_command_line(args);
    if (auto* text = std::get_if<ParserText>(&parsed)) return text->text;
    return "(parsed)";
}

// parsed_as records a test failure and returns a value-initialized Record when the arguments do
// not parse as that subcommand, so the calling test keeps running and its later checks compare
// against defaults.
template <class Record>
Record parsed_as(const Args& args) {
    auto parsed = parse_command_line(args);
    if (auto* text = std::get_if<ParserText>(&parsed)) {
        ADD_FAILURE() << "not parsed: " << text->text;
        return {};
    }
    // Cli is itself a variant over the subcommand records, so holds_alternative tells which
    // subcommand was parsed.
    const Cli& cli = std::get<Cli>(parsed);
    if (!std::holds_alternative<Record>(cli)) {
        ADD_FAILURE() << "parsed as another subcommand";
        return {};
    }
    return std::get<Record>(cli);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every about and help text of the table, by the command whose help shows it.
const std::vector<std::string> kTopLevelTexts = {
    "A triage-and-recovery toolkit for PDFs saved with incremental updates.",
    "inspect",
    "Inspect PDF incremental revisions using raw byte scanning",
    "list",
    "List object-level changes per PDF revision",
    "extract",
    "Extract a chosen PDF revision into a new file",
};
const std::vector<std::string> kInspectTexts = {
    "Inspect PDF incremental revisions using raw byte scanning",
    "PDF",
    "Path to the PDF file to inspect",
};
const std::vector<std::string> kListTexts = {
    "List object-level changes per PDF revision",
    "Path to the PDF file to inspect",
    "-r,--revision-index REVISION_INDEX",
    "Only show the selected 1-based revision",
    "--show-baseline",
    "Also print every object in revision 1",
    "--max-details MAX_DETAILS=4",
    "Maximum number of extracted detail lines per object",
    "--json",
    "Emit machine-readable JSON instead of text",
    "--summary-only",
    "Suppress per-object output and print only per-revision summaries",
};
const std::vector<std::string> kExtractTexts = {
    "Extract a chosen PDF revision into a new file",
    "Path to the source PDF",
    "-r,--revision-index REVISION_INDEX",
    "1-based revision number to extract",
    "-e,--end-offset END_OFFSET",
    "Exact end offset of the revision to extract",
    "-o,--output OUTPUT",
    "Path to the output PDF to create",
    "-f,--force",
    "Overwrite the output file if it already exists",
};

// texts points at one of the namespace-scope tables above, which outlive every parameterized case.
struct HelpCase {
    Args args;
    const std::vector<std::string>* texts;
    std::string usage;
};

class HelpDisplay : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpDisplay, ShowsEveryTextOfTheCommand) {
    // Every text of the table must appear somewhere in the help, and the usage line must begin
    // with "Usage: " followed by the case's usage.
    std::string help = parser_text(GetParam().args);
    for (const std::string& text : *GetParam().texts)
        EXPECT_TRUE(contains(help, text)) << text << "\n" << help;
    EXPECT_TRUE(contains(help, "Usage: " + GetParam().usage)) << help;
    // The help text is expected to end without a trailing newline.
    EXPECT_NE(help.back(), '\n');
}

// An empty argument list and a lone program name both give the top-level help, and "--help" after
// a path and other options still gives list's own help.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, HelpDisplay,
    ::testing::Values(
        HelpCase{{}, &kTopLevelTexts, "ostrel "}, HelpCase{{"ostrel"}, &kTopLevelTexts, "ostrel "},
        HelpCase{{"ostrel", "--help"}, &kTopLevelTexts, "ostrel "},
        HelpCase{{"ostrel", "-h"}, &kTopLevelTexts, "ostrel "},
        HelpCase{{"ostrel", "help"}, &kTopLevelTexts, "ostrel "},
        HelpCase{{"ostrel", "inspect", "-h"}, &kInspectTexts, "ostrel inspect "},
        HelpCase{{"ostrel", "list", "-h"}, &kListTexts, "ostrel list "},
        HelpCase{{"ostrel", "list", "a.pdf", "--json", "--help"}, &kListTexts, "ostrel list "},
        HelpCase{{"ostrel", "help", "list"}, &kListTexts, "ostrel list "},
        HelpCase{{"ostrel", "extract", "--help"}, &kExtractTexts, "ostrel extract "},
        HelpCase{{"ostrel", "help", "extract"}, &kExtractTexts, "ostrel extract "}));

TEST(CommandLine, SubcommandsAreListedInTableOrder) {
    std::string help = parser_text({"ostrel"});
    // The search looks for each subcommand at the start of an indented line. Only extract is
    // asserted to be present, but npos is the largest size_t, so a missing inspect or list still
    // fails one of the EXPECT_LT checks.
    auto inspect = help.find("\n  inspect ");
    auto list = help.find("\n  list ");
    auto extract = help.find("\n  extract ");
    ASSERT_NE(extract, std::string::npos);
    EXPECT_LT(inspect, list);
    EXPECT_LT(list, extract);
}

// Because there is no version option, "--version" shows up in an error text, and an error lacks
// the "Subcommands:" section that help has.
TEST(CommandLine, HasNoVersionOption) {
    std::string text = parser_text({"ostrel", "--version"});
    EXPECT_TRUE(contains(text, "--version")) << text;
    EXPECT_FALSE(contains(text, "Subcommands:")) << "an error, not help: " << text;
}

TEST(CommandLine, UsageNamesTheProgramByItsFileName) {
    // Only the file name part of the first element is used, so "/usr/local/bin/ostrel-dev" appears
    // as "ostrel-dev".
    std::string text = parser_text({"/usr/local/bin/ostrel-dev", "list"});
    EXPECT_TRUE(contains(text, "Usage: ostrel-dev list")) << text;
}

TEST(CommandLine, FirstElementIsAlwaysTheProgramName) {
    // Without a program name, "list" is taken as the name and the path as a subcommand.
    std::string text = parser_text({"list", "file.pdf"});
    // With "list" taken as the program name, "file.pdf" is treated as a subcommand, and the
    // rejection names it.
    EXPECT_TRUE(contains(text, "file.pdf")) << text;
    EXPECT_TRUE(contains(text, "Usage: list")) << text;
}

// Parse errors: the error names what is wrong, then the usage line of the
// command and a hint.
struct ErrorCase {
    // args are given without the program name; first_line is the whole first line of the expected
    // text.
    Args args;
    std::string first_line;
    std::string usage;
};

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, RendersErrorUsageAndHint) {
    Args args = GetParam().args;
    // The program name is prepended here, so each table entry reads as if typed after "ostrel".
    args.insert(args.begin(), "ostrel");
    std::string text = parser_text(args);
    // The comparison is exact: three lines joined by newlines, with no newline at the end.
    EXPECT_EQ(text, GetParam().first_line + "\nUsage: " + GetParam().usage +
                        "\nRun with --help for more information.");
}

// "--" leaves no subcommand, so one is reported missing. "--json=false" is refused as a flag
// override. The NUL-byte names are built with explicit lengths so the NUL survives: 5 bytes of
// "a.pdf", then the NUL and "b", make 7; "out.pdf" (7), the NUL and ".bak" (4) make 12.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseError,
    ::testing::Values(
        ErrorCase{{"bogus"},
                  "The following argument was not expected: bogus",
                  "ostrel [OPTIONS] [SUBCOMMAND]"},
        ErrorCase{{"--"},
                  "a subcommand is required but one was not provided",
                  "ostrel [OPTIONS] [SUBCOMMAND]"},
        ErrorCase{{"list"}, "pdf is required", "ostrel list [OPTIONS] pdf"},
        ErrorCase{{"inspect", "a.pdf", "b.pdf"},
                  "The following argument was not expected: b.pdf",
                  "ostrel inspect [OPTIONS] pdf"},
        ErrorCase{{"list", "a.pdf", "--nope"},
                  "The following argument was not expected: --nope",
                  "ostrel list [OPTIONS] pdf"},
        ErrorCase{{"list", "a.pdf", "-r", "1", "2"},
                  "The following argument was not expected: 2",
                  "ostrel list [OPTIONS] pdf"},
        ErrorCase{{"list", "a.pdf", "--json=false"},
                  "json was given a disallowed flag override",
                  "ostrel list [OPTIONS] pdf"},
        ErrorCase{{"extract", "a.pdf"}, "--output is required", "ostrel extract [OPTIONS] pdf"},
        ErrorCase{{"extract", "a.pdf", "-r", "1", "-o"},
                  "--output: 1 required OUTPUT missing",
                  "ostrel extract [OPTIONS] pdf"},
        // The system would take only "a.pdf" as the file name.
        ErrorCase{{"inspect", std::string("a.pdf\0b", 7)},
                  "pdf: a file name cannot contain a NUL byte",
                  "ostrel inspect [OPTIONS] pdf"},
        ErrorCase{{"extract", "a.pdf", "-r", "1", "-o", std::string("out.pdf\0.bak", 12)},
                  "--output: a file name cannot contain a NUL byte",
                  "ostrel extract [OPTIONS] pdf"},
        ErrorCase{{"help", "bogus"},
                  "subcommand: bogus not in {inspect,list,extract}",
                  "ostrel help [OPTIONS] [subcommand]"}));

// Unsigned values: decimal digits after at most one "+", fitting 64 bits.
struct UnsignedCase {
    std::string text;
    // An empty optional marks text the parser must refuse.
    std::optional<std::uint64_t> value;  // nothing: refused
};

class UnsignedValue : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedValue, IsReadStrictly) {
    const UnsignedCase& c = GetParam();
    // The shown text is computed for every case but is checked only when the value is refused.
    std::string text = parser_text({"ostrel", "list", "a.pdf", "--max-details", c.text});
    if (c.value) {
        EXPECT_EQ(
            parsed_as<ListArgs>({"ostrel", "list", "a.pdf", "--max-details", c.text}).max_details,
            *c.value);
    } else {
        // Only the first line is compared, so the usage and hint lines that follow do not matter
        // here.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "--max-details: invalid value '" + c.text +
                      "': expected a decimal number from 0 to 18446744073709551615");
    }
}

// Leading zeros and a single "+" are accepted, so "000018446744073709551615" still reads as
// UINT64_MAX. One more than that, a minus sign (even "-0"), fractions, hexadecimal, exponents,
// surrounding spaces, a lone or doubled "+", the empty string and two non-ASCII bytes are all
// refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UnsignedValue,
    ::testing::Values(UnsignedCase{"0", 0}, UnsignedCase{"7", 7}, UnsignedCase{"+7", 7},
                      UnsignedCase{"+0", 0}, UnsignedCase{"010", 10}, UnsignedCase{"0008", 8},
                      UnsignedCase{"18446744073709551615", UINT64_MAX},
                      UnsignedCase{"000018446744073709551615", UINT64_MAX},
                      UnsignedCase{"18446744073709551616", {}},
                      UnsignedCase{"99999999999999999999", {}}, UnsignedCase{"-1", {}},
                      UnsignedCase{"-0", {}}, UnsignedCase{"1.5", {}}, UnsignedCase{"0x10", {}},
                      UnsignedCase{"0X10", {}}, UnsignedCase{"1e3", {}}, UnsignedCase{" 5", {}},
                      UnsignedCase{"5 ", {}}, UnsignedCase{"++5", {}}, UnsignedCase{"+", {}},
                      UnsignedCase{"", {}}, UnsignedCase{"\xD9\xA3", {}}));

// The same strict reading holds for -r and -e on both subcommands, including the attached
// "--revision-index=-1" form and "+-3".
TEST(CommandLine, EveryUnsignedOptionIsStrict) {
    for (const Args& args : {Args{"ostrel", "list", "a.pdf", "-r", "0x10"},
                             Args{"ostrel", "list", "a.pdf", "--revision-index=-1"},
                             Args{"ostrel", "extract", "a.pdf", "-o", "b", "-r", "1.0"},
                             Args{"ostrel", "extract", "a.pdf", "-o", "b", "-e", "+-3"}}) {
        EXPECT_TRUE(contains(parser_text(args), "invalid value")) << args.back();
    }
}

TEST(CommandLine, ReadsListValues) {
    ListArgs plain = parsed_as<ListArgs>({"ostrel", "list", "a.pdf"});
    EXPECT_EQ(plain.pdf, "a.pdf");
    // revision_index is an optional list, so leaving -r out gives no value at all, not an empty
    // list.
    EXPECT_FALSE(plain.revision_index.has_value()) << "absent, not an empty list";
    EXPECT_EQ(plain.max_details, 4U);
    EXPECT_FALSE(plain.show_baseline || plain.json || plain.summary_only);

    // Options may come before or after the path. Repeated -r values, including the attached "-r2",
    // collect in the order given: 2, 3, 2. "--max-details=+9" reads as 9.
    ListArgs full =
        parsed_as<ListArgs>({"ostrel", "list", "-r", "2", "a.pdf", "--revision-index", "3", "-r2",
                             "--show-baseline", "--max-details=+9", "--json", "--summary-only"});
    EXPECT_EQ(full.revision_index, (std::vector<std::uint64_t>{2, 3, 2}));
    EXPECT_EQ(full.max_details, 9U);
    EXPECT_TRUE(full.show_baseline && full.json && full.summary_only);
}

TEST(CommandLine, ReadsExtractValues) {
    ExtractArgs none = parsed_as<ExtractArgs>({"ostrel", "extract", "a.pdf", "-o", "b.pdf"});
    EXPECT_EQ(none.output, "b.pdf");
    // revision_index and end_offset are optionals on ExtractArgs, so with neither given both are
    // empty, and force defaults to false.
    EXPECT_FALSE(none.revision_index || none.end_offset || none.force);

    // The parser accepts -r and --end-offset together, and the end offset can reach UINT64_MAX.
    ExtractArgs both =
        parsed_as<ExtractArgs>({"ostrel", "extract", "--output", "b.pdf", "a.pdf", "-r", "2",
                                "--end-offset", "18446744073709551615", "-f"});
    EXPECT_EQ(both.revision_index, 2U);
    EXPECT_EQ(both.end_offset, UINT64_MAX);
    EXPECT_TRUE(both.force);
}

TEST(CommandLine, KeepsPathsExactlyAsWritten) {
    // Paths with surrounding spaces, "." and ".." parts, UTF-8 bytes, or a lone "-" are stored as
    // given, with no trimming or normalizing. The "-" is not read as an option.
    for (const std::string& path : {std::string(" spaced name .pdf "), std::string("../x/./y.pdf"),
                                    std::string("caf\xC3\xA9.pdf"), std::string("-")}) {
        EXPECT_EQ(parsed_as<InspectArgs>({"ostrel", "inspect", path}).pdf, path);
        EXPECT_EQ(parsed_as<ExtractArgs>({"ostrel", "extract", "a", "-o", path}).output, path);
    }
}

}  // namespace
}  // namespace ostrel::cli
