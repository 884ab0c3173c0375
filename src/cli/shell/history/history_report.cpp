/*
 * Formats a history as plain text: a heading with the version count and file size, a block per
 * version, a line per signature, the false boundaries, and the trailing byte count. Sections are
 * separated by blank lines, and every line ends in a line feed. The verdict rule matches the JSON
 * writer's.
 */
#include "cli/shell/history/history_report.hpp"

namespace ostrel::cli {
namespace {

using history::Category;

std::string range(std::uint64_t start, std::uint64_t end) {
    return std::to_string(start) + ".." + std::to_string(end);
}

std::string category_list(const std::vector<Category>& categories) {
    std::string text;
    for (Category category : categories) {
        text += (text.empty() ? "" : ", ") + std::string(history::name_of(category));
    }
    // An empty list reads "nothing", for example for a signature with no change after it.
    return text.empty() ? "nothing" : text;
}

std::string number_list(const std::vector<std::uint64_t>& numbers) {
    std::string text;
    for (std::uint64_t number : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(number);
    // Unlike category_list, an empty list gives an empty string, so the revisions line ends right
    // after its colon.
    return text;
}

std::string version_block(const history::Version& version) {
    std::string verdict = version.base()            ? "base"
                          : version.changes.empty() ? "structure"
                                                    : history::name_of(version.changes.front());
    std::string text = "Version " + std::to_string(version.index) + ": " + verdict + "\n";
    text += "  bytes: " + range(version.start_offset, version.end_offset) + "\n";
    text += "  revisions: " + number_list(version.revisions) + "\n";
    text += "  xref: " + std::string(history::name_of(version.xref)) + "\n";
    text += "  objects: " + std::to_string(version.objects.size()) + "\n";
    // A base version has no changes line; evidence follows as "  - " items.
    if (!version.base()) text += "  changes: " + category_list(version.changes) + "\n";
    for (const std::string& line : version.evidence) text += "  - " + line + "\n";
    return text;
}

std::string signature_line(const history::Signature& signature, std::size_t number,
                           std::size_t versions) {
    std::string text = "Signature " + std::to_string(number) + " (field " + signature.field + ")";
    if (signature.version) {
        text += " covers version " + std::to_string(*signature.version) + " of " +
                std::to_string(versions);
    } else {
        text += " covers no version";
    }
    text += signature.whole_file ? ", the whole file" : "";
    // No intact value means no digest was checked; a present value chooses between intact and
    // mismatch.
    if (!signature.intact) {
        text += "; signed bytes not checked (no digest to check)";
    } else {
        text +=
            *signature.intact ? "; signed bytes intact" : "; signed bytes do not match its digest";
    }
    text += "; after it: " + category_list(signature.after);
    // permitted is dereferenced whenever docmdp is set, so a signature with a DocMDP level must
    // also carry permitted.
    if (signature.docmdp) {
        text += std::string(" — ") + (*signature.permitted ? "permitted" : "not permitted") +
                " by DocMDP level " + std::to_string(*signature.docmdp);
    }
    return text + "\n";
}

}  // namespace

std::string history_text(const history::History& history) {
    // "version" is singular only for exactly one. For example: "History of a.pdf: 3 versions, 5120
    // bytes".
    std::string text = "History of " + history.path + ": " +
                       std::to_string(history.versions.size()) + " version" +
                       (history.versions.size() == 1 ? "" : "s") + ", " +
                       std::to_string(history.size) + " bytes\n";
    for (const history::Version& version : history.versions) text += "\n" + version_block(version);
    // One blank line goes before the signature lines, and only if there are any; the
    // false-boundary heading brings its own.
    if (!history.signatures.empty()) text += "\n";
    for (std::size_t i = 0; i < history.signatures.size(); ++i) {
        text += signature_line(history.signatures[i], i + 1, history.versions.size());
    }
    if (!history.false_boundaries.empty())
        text += "\nFalse boundaries (%%EOF that ends no version):\n";
    for (const history::FalseBoundary& boundary : history.false_boundaries) {
        text += "  at " + std::to_string(boundary.offset) + " (revision " +
                std::to_string(boundary.revision) + "): " + boundary.reason + "\n";
    }
    // The trailing byte count is always printed, even when it is 0.
    text +=
        "\nTrailing bytes after the last version: " + std::to_string(history.trailing_bytes) + "\n";
    return text;
}

}  // namespace ostrel::cli
