/*
 * Writes the history document as JSON text through PrettyJson, member by member, with helpers for
 * optional values, arrays, object changes, versions and signatures. With at least 20,000 objects
 * and two versions, the versions array is split. A second thread writes the later versions into
 * their own string at depth 2, while the calling thread writes the earlier ones into the text. The
 * later string is appended after the thread joins. Both threads only read the history, and an
 * exception from the helper is carried back and rethrown on the calling thread.
 */
#include "cli/shell/history/history_json_text.hpp"

#include <exception>
#include <thread>

#include "cli/report_output/pretty_json.hpp"
#include "core/history/history_json.hpp"

namespace ostrel::cli {
namespace {

using history::Category;

// A history of at least this many objects has the later versions' text
// written on a second thread: below it, starting the thread costs more.
constexpr std::size_t kSharedWriting = 20'000;

template <class T>
void number_or_null(PrettyJson& json, const std::optional<T>& value) {
    if (value) {
        // Signed types widen to int64_t and unsigned ones to uint64_t, choosing the matching
        // number overload.
        json.number(
            static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(
                *value));
    } else {
        json.null();
    }
}

void string_or_null(PrettyJson& json, const std::optional<std::string>& value) {
    if (value) {
        json.string(*value);
    } else {
        json.null();
    }
}

void categories(PrettyJson& json, const std::vector<Category>& list) {
    json.begin_array();
    for (Category category : list) json.element().string(history::name_of(category));
    json.end_array();
}

void strings(PrettyJson& json, const std::vector<std::string>& list) {
    json.begin_array();
    for (const std::string& text : list) json.element().string(text);
    json.end_array();
}

template <class T>
void numbers(PrettyJson& json, const std::vector<T>& list) {
    json.begin_array();
    for (T value : list) {
        json.element().number(
            static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(
                value));
    }
    json.end_array();
}

void object_json(PrettyJson& json, const history::ObjectChange& change) {
    json.begin_object();
    // The braces pick one number overload and refuse a narrowing conversion at compile time.
    json.key("obj_num").number(std::int64_t{change.obj_num});
    json.key("gen_num").number(std::int64_t{change.gen_num});
    json.key("action").string(history::name_of(change.action));
    json.key("type").string(change.type);
    json.key("subtype");
    string_or_null(json, change.subtype);
    json.key("packed_in");
    number_or_null(json, change.packed_in);
    json.key("changed_keys");
    strings(json, change.changed_keys);
    json.end_object();
}

void version_json(PrettyJson& json, const history::Version& version) {
    json.begin_object();
    json.key("index").number(version.index);
    json.key("revisions");
    numbers(json, version.revisions);
    json.key("start_offset").number(version.start_offset);
    json.key("end_offset").number(version.end_offset);
    json.key("sha256").string(version.sha256);
    json.key("xref").string(history::name_of(version.xref));
    // The verdict is "base" for a base version, "structure" for one with no change categories, and
    // otherwise the first category's name. history_report prints the same verdict.
    json.key("verdict").string(version.base() ? "base"
                               : version.changes.empty()
                                   ? "structure"
                                   : history::name_of(version.changes.front()));
    json.key("changes");
    categories(json, version.changes);
    json.key("evidence");
    strings(json, version.evidence);
    json.key("objects").begin_array();
    for (const history::ObjectChange& change : version.objects) object_json(json.element(), change);
    json.end_array();
    json.end_object();
}

void signature_json(PrettyJson& json, const history::Signature& signature) {
    json.begin_object();
    json.key("field").string(signature.field);
    json.key("object").begin_array();
    // The object reference is written as the two-element array [obj_num, gen_num].
    json.element().number(std::int64_t{signature.obj_num});
    json.element().number(std::int64_t{signature.gen_num});
    json.end_array();
    json.key("subfilter");
    string_or_null(json, signature.subfilter);
    json.key("byte_range");
    numbers(json, signature.byte_range);
    json.key("signed_end").number(signature.signed_end);
    json.key("version");
    number_or_null(json, signature.version);
    json.key("whole_file").boolean(signature.whole_file);
    json.key("intact");
    // An unknown value is written as null, not false.
    if (signature.intact) {
        json.boolean(*signature.intact);
    } else {
        json.null();
    }
    json.key("docmdp");
    number_or_null(json, signature.docmdp);
    json.key("after");
    categories(json, signature.after);
    json.key("permitted");
    if (signature.permitted) {
        json.boolean(*signature.permitted);
    } else {
        json.null();
    }
    json.end_object();
}

// The first version that the second thread writes: about half of the
// objects lie before it, and at least one version. None when the history is
// too small to share.
std::size_t shared_from(const std::vector<history::Version>& versions) {
    std::size_t objects = 0;
    for (const history::Version& version : versions) objects += version.objects.size();
    // Returning the version count means nothing is shared, and the caller writes every version
    // itself.
    if (objects < kSharedWriting || versions.size() < 2) return versions.size();
    std::size_t before = 0;
    // The loop stops before the last version, so the helper gets at least one. For example, with
    // object counts 5,000, 6,000 and 9,000 (20,000 in all), after two versions 2 × 11,000 ≥
    // 20,000, so the split is at 2.
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        before += versions[i].objects.size();
        if (2 * before >= objects) return i + 1;
    }
    // This is reached only when the last version alone holds more than half the objects; it goes
    // to the helper by itself.
    return versions.size() - 1;
}

// More than the text of versions [first, last) takes, as a rule. Reserved up
// front, a long text is not copied as it grows (nor its copies held at once),
// and the memory it does not fill is never touched.
std::size_t generous_length(const std::vector<history::Version>& versions, std::size_t first,
                            std::size_t last) {
    constexpr std::size_t kPerObject = 512;
    constexpr std::size_t kPerVersion = 4096;
    std::size_t length = 0;
    for (std::size_t i = first; i < last; ++i) {
        // For example, a version of 10 objects with one 50-byte evidence line counts 4,096 + 5,120
        // + 132 = 9,348 bytes.
        length += kPerVersion + kPerObject * versions[i].objects.size();
        for (const std::string& evidence : versions[i].evidence) length += 2 * evidence.size() + 32;
    }
    return length;
}

// The versions from `first` on as elements after others of the document's
// "versions" array, which lies two levels down.
std::string later_versions(const std::vector<history::Version>& versions, std::size_t first,
                           PrettyJson::Layout layout) {
    std::string text;
    text.reserve(generous_length(versions, first, versions.size()));
    for (std::size_t i = first; i < versions.size(); ++i) {
        // Each later version follows elements already written, so it starts with what new_line
        // would have written at depth 2: the comma and, when indented, a line end and four spaces.
        text += layout == PrettyJson::Layout::compact ? "," : ",\n    ";
        PrettyJson json(text, 2, layout);
        version_json(json, versions[i]);
    }
    return text;
}

}  // namespace

void write_history_json(const history::History& history, std::string& text,
                        PrettyJson::Layout layout) {
    PrettyJson json(text, 0, layout);
    json.begin_object();
    json.key("schema").string(history::kHistorySchema);
    json.key("file").begin_object();
    json.key("path").string(history.path);
    json.key("size").number(history.size);
    json.key("sha256").string(history.sha256);
    json.end_object();
    json.key("versions").begin_array();
    const std::size_t shared = shared_from(history.versions);
    if (shared < history.versions.size())
        text.reserve(text.size() + generous_length(history.versions, 0, history.versions.size()));
    std::string later;
    std::exception_ptr failure;
    {
        // The jthread joins when this block ends, so later and failure are complete before they
        // are read below.
        std::jthread helper;
        if (shared < history.versions.size()) {
            helper = std::jthread([&] {
                try {
                    later = later_versions(history.versions, shared, layout);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
        // If this loop throws, the jthread still joins while the block unwinds, before later and
        // failure go out of scope.
        for (std::size_t i = 0; i < shared; ++i) version_json(json.element(), history.versions[i]);
    }
    if (failure) std::rethrow_exception(failure);
    text += later;
    // When the helper ran, shared is at least 1, so json has recorded an element of its own.
    // end_array therefore puts the bracket on its own line after the appended text.
    json.end_array();
    json.key("false_boundaries").begin_array();
    for (const history::FalseBoundary& boundary : history.false_boundaries) {
        json.element().begin_object();
        json.key("offset").number(boundary.offset);
        json.key("end_offset").number(boundary.end_offset);
        json.key("revision").number(boundary.revision);
        json.key("reason").string(boundary.reason);
        json.end_object();
    }
    json.end_array();
    json.key("trailing_bytes").number(history.trailing_bytes);
    json.key("signatures").begin_array();
    for (const history::Signature& signature : history.signatures)
        signature_json(json.element(), signature);
    json.end_array();
    json.end_object();
}

}  // namespace ostrel::cli
