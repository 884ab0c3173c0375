// The structural history of a PDF: its genuine versions (those that its
// cross-reference chain makes), the objects each wrote and what kind of change
// they make, the end-of-file markers that end no version, and what each
// signature covers.
//
//   Result<History> history = read_history("in.pdf", stop);
//   for (const Version& v : history->versions) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/platform/whole_source.hpp"

namespace ostrel::history {

// What kind of cross-reference a version wrote; "broken" when the chain could
// not be followed and the versions are the raw revisions.
enum class XrefKind { table, stream, hybrid, none, broken };

// The kinds of change, strongest first: a version's verdict is the first one
// present.
enum class Category { content, pages, form_fill, signature, annotations, metadata, structure };
inline constexpr std::array<Category, 7> kCategoryOrder = {
    Category::content,     Category::pages,    Category::form_fill, Category::signature,
    Category::annotations, Category::metadata, Category::structure};

enum class Action { added, redefined, repeated, freed };

struct ObjectChange {
    int obj_num = 0;
    int gen_num = 0;
    Action action = Action::added;
    std::string type;                    // the /Type name, else the object's kind
    std::optional<std::string> subtype;  // the /Subtype name
    std::optional<int> packed_in;        // the object stream holding it
    std::vector<std::string> changed_keys;
    Category category = Category::structure;
};

struct Version {
    std::uint64_t index = 0;               // 1-based
    std::vector<std::uint64_t> revisions;  // the raw scan's 1-based revision indexes
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    std::string sha256;  // of [0, end_offset), lowercase hex
    XrefKind xref = XrefKind::broken;
    std::vector<Category> changes;  // in kCategoryOrder
    std::vector<std::string> evidence;
    std::vector<ObjectChange> objects;
    bool base() const { return index == 1; }
};

struct FalseBoundary {
    std::uint64_t offset = 0;      // of the marker
    std::uint64_t end_offset = 0;  // where the raw scan ends its revision
    std::uint64_t revision = 0;    // that revision's 1-based index
    std::string reason;            // linearization | string | stream | embedded_file | unreferenced
};

struct Signature {
    std::string field;
    int obj_num = 0;
    int gen_num = 0;
    std::optional<std::string> subfilter;
    std::vector<std::int64_t> byte_range;
    std::uint64_t signed_end = 0;
    std::optional<std::uint64_t> version;  // the version whose bytes it covers
    bool whole_file = false;
    std::optional<bool> intact;  // nothing where no digest can be checked
    std::optional<int> docmdp;
    std::vector<Category> after;
    std::optional<bool> permitted;
};

struct History {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<Version> versions;
    std::vector<FalseBoundary> false_boundaries;
    std::uint64_t trailing_bytes = 0;
    std::vector<Signature> signatures;
};

const char* name_of(XrefKind kind);
const char* name_of(Category category);
const char* name_of(Action action);

// Tells the history of the file at `path`, mapped where it can be, else read
// whole. Failure: "Failed to read {path}" with the system's error, "No %%EOF
// markers found. Not a valid PDF.", "The file changed while it was read" (kind
// source_changed: cut or written while mapped), or cancellation.
Result<History> read_history(const std::string& path, std::stop_token stop = {});
// The same for a source already open, which the caller may go on using.
Result<History> read_history(const WholeSource& source, const std::string& path,
                             std::stop_token stop = {});

// How the versions' objects are read: `automatic` reads them in one pass over
// their definitions where the file allows it (with the light reader, else the
// object library), else by prefixes; `light` and `one_pass` are those two
// one-pass readings alone and fail where the file does not allow them;
// `prefix_by_prefix` opens each version's prefix anew (slower, for any file).
// All readings give the same history; tests compare them.
enum class Reading { automatic, light, one_pass, prefix_by_prefix };

// The same for bytes already in memory; `path` is only reported.
Result<History> history_of(std::string_view bytes, const std::string& path,
                           std::stop_token stop = {}, Reading reading = Reading::automatic);

}  // namespace ostrel::history
