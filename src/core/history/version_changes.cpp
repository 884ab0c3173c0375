/*
 * Sorts the objects that one version writes into change categories and gathers short evidence
 * lines for the changes a reader would notice. The same classifier runs over two object sources,
 * the library's handles through LibraryObjects and LightView's handles, as a template on the
 * handle type. run() takes fixed steps: collect_defined keeps one row per object, describe works
 * out each object's type and changed keys, mark_roots walks from the trailer, signature values,
 * annotations, fields and pages to give the objects they own their category, and categorise picks
 * each object's category with those marks at hand. A per-object Facts cache answers the dictionary
 * tests, so each test is worked out once.
 */
#include "core/history/version_changes.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <utility>

namespace ostrel::history {
namespace {

// Names are compared as views: by length first, without measuring the literal.
using namespace std::string_view_literals;

// Page keys whose change alters what the page shows.
const std::set<std::string> kContentPageKeys = {"/Contents", "/Resources", "/MediaBox", "/CropBox",
                                                "/BleedBox", "/TrimBox",   "/ArtBox",   "/Rotate",
                                                "/UserUnit", "/Group",     "/Trans",    "/Dur"};
// Object types that only content uses (unless an annotation's appearance does).
const std::set<std::string> kContentTypes = {
    "/Font",    "/FontDescriptor", "/XObject",  "/ExtGState",
    "/Pattern", "/Shading",        "/Encoding", "/CMap"};
// Annotation subtypes, for annotations written without the optional /Type.
const std::set<std::string> kAnnotationSubtypes = {
    "/Text",    "/Link",     "/FreeText",  "/Line",        "/Square",         "/Circle",
    "/Polygon", "/PolyLine", "/Highlight", "/Underline",   "/Squiggly",       "/StrikeOut",
    "/Stamp",   "/Caret",    "/Ink",       "/Popup",       "/FileAttachment", "/Sound",
    "/Movie",   "/Widget",   "/Screen",    "/PrinterMark", "/TrapNet",        "/Watermark",
    "/3D",      "/Redact",   "/RichMedia"};

// Bounds every walk up /Parent and down through values, so a loop in the file ends after 16 steps.
constexpr int kWalkDepth = 16;

// f(key, value) for each entry of a dictionary that getKeys() names, in its
// order, and f(item) for each item of an array: the light handles walk their
// values in place.
template <class F>
void for_each_entry(QPDFObjectHandle dict, F&& f) {
    // getKeys() returns a sorted set, so entries come in key order; each key is then looked up
    // again for its value.
    for (const std::string& key : dict.getKeys()) f(std::string_view(key), dict.getKey(key));
}
template <class F>
void for_each_entry(const LightHandle& dict, F&& f) {
    dict.for_each_entry(f);
}
// The entries for_each_entry() gives, in a list.
std::vector<std::pair<std::string, QPDFObjectHandle>> entries_of(QPDFObjectHandle dict) {
    // Keys are copied into strings because the set that getKeys() returns is gone once the loop
    // ends.
    std::vector<std::pair<std::string, QPDFObjectHandle>> entries;
    for_each_entry(dict, [&](std::string_view key, QPDFObjectHandle value) {
        entries.emplace_back(std::string(key), value);
    });
    return entries;
}
// The keys are the definition's own, which lives until the view moves on.
std::vector<std::pair<std::string_view, LightHandle>> entries_of(const LightHandle& dict) {
    std::vector<std::pair<std::string_view, LightHandle>> entries;
    dict.for_each_entry(
        [&](std::string_view key, const LightHandle& value) { entries.emplace_back(key, value); });
    return entries;
}

template <class F>
void for_each_item(QPDFObjectHandle array, F&& f) {
    for (QPDFObjectHandle& item : array.getArrayAsVector()) f(item);
}
template <class F>
void for_each_item(const LightHandle& array, F&& f) {
    array.for_each_item(f);
}

std::string reference_text(QPDFObjGen og) {
    // For example, object 12 with generation 0 reads "12 0 R".
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

template <class H>
H dictionary_of(H object) {
    // A stream is tested through its dictionary; any other object, including a non-dictionary,
    // passes through unchanged.
    if (object.isStream()) return object.getDict();
    return object;
}

template <class H>
std::optional<std::string> name_key(H dict, const char* key) {
    // Returns nothing when the object is not a dictionary or the value is not a name, so callers
    // may pass any handle.
    if (!dict.isDictionary()) return std::nullopt;
    H value = dict.getKey(key);
    if (!value.isName()) return std::nullopt;
    return value.getName();
}

template <class H>
bool is_annotation(H dict) {
    if (!dict.isDictionary()) return false;
    // /Type /Annot decides on its own; otherwise a known subtype counts only when the dictionary
    // also has a /Rect.
    if (name_key(dict, "/Type") == "/Annot"sv) return true;
    std::optional<std::string> subtype = name_key(dict, "/Subtype");
    return subtype && kAnnotationSubtypes.count(*subtype) && dict.hasKey("/Rect");
}

// The field type of a field or widget, inherited through /Parent.
template <class H>
std::optional<std::string> field_type(H dict) {
    // The nearest /FT wins, so a widget's own type overrides its parent's; after 16 levels, or at
    // a non-dictionary, there is no type.
    for (int depth = 0; depth < kWalkDepth && dict.isDictionary(); ++depth) {
        if (std::optional<std::string> type = name_key(dict, "/FT")) return type;
        dict = dict.getKey("/Parent");
    }
    return std::nullopt;
}

template <class H>
bool is_field(H dict) {
    // Counts a dictionary with /FT, or a named node with /Kids that leaves its type to its
    // descendants.
    return dict.isDictionary() &&
           (dict.hasKey("/FT") || (dict.hasKey("/T") && dict.hasKey("/Kids")));
}

template <class H>
std::string kind_name(H object) {
    std::string name = object.getTypeName();
    return name;
}

template <class H>
std::string field_name(H dict) {
    std::string name;
    // The dotted name is built upward, each ancestor's /T going in front: a widget with /T (b)
    // under a field with /T (a) gives a.b. A node without a string /T adds nothing.
    for (int depth = 0; depth < kWalkDepth && dict.isDictionary(); ++depth) {
        H part = dict.getKey("/T");
        if (part.isString())
            name = name.empty() ? part.getUTF8Value() : part.getUTF8Value() + "." + name;
        dict = dict.getKey("/Parent");
    }
    return name;
}

template <class H>
Category annotation_category(H dict) {
    // Anything that is neither a widget nor a field is a plain annotation; widgets and fields go
    // by their inherited field type.
    if (name_key(dict, "/Subtype") != "/Widget"sv && !is_field(dict)) return Category::annotations;
    return field_type(dict) == "/Sig"sv ? Category::signature : Category::form_fill;
}

// Whether two values are written alike (references by their numbers), and
// whether two objects' definitions are.
bool same_value(QPDFObjectHandle a, QPDFObjectHandle b) { return a.unparse() == b.unparse(); }
bool same_content(QPDFObjectHandle a, QPDFObjectHandle b) {
    return a.unparseResolved() == b.unparseResolved();
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    // For example, {"/Annots", "/Contents"} gives "/Annots, /Contents", and an empty list gives an
    // empty string.
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The keys whose values differ, sorted, and "stream" when the stream data
// differs (`same_data` tells). `same` says whether the two definitions are
// equal throughout.
template <class H, class SameData>
std::vector<std::string> differences(H before, H after, SameData same_data, bool& same) {
    std::vector<std::string> keys;
    same = true;
    // Objects of different kinds are not compared key by key: same is false and no keys are
    // listed.
    if (before.getTypeCode() != after.getTypeCode()) {
        same = false;
        return keys;
    }
    H old_dict = dictionary_of(before);
    H new_dict = dictionary_of(after);
    if (old_dict.isDictionary() && new_dict.isDictionary()) {
        // Both entry lists are sorted by key: a key one of them lacks is read
        // from the other dictionary as getKey() reads it.
        const auto old_entries = entries_of(old_dict);
        const auto new_entries = entries_of(new_dict);
        auto a = old_entries.begin();
        auto b = new_entries.begin();
        // A two-way merge over sorted keys. A key on one side only is compared with what getKey()
        // reads on the other side. For the library's handles that is null for a missing key, so a
        // key set to null on one side and absent on the other is not listed.
        while (a != old_entries.end() || b != new_entries.end()) {
            if (b == new_entries.end() || (a != old_entries.end() && a->first < b->first)) {
                if (!same_value(a->second, new_dict.getKey(std::string(a->first))))
                    keys.emplace_back(a->first);
                ++a;
            } else if (a == old_entries.end() || b->first < a->first) {
                if (!same_value(old_dict.getKey(std::string(b->first)), b->second))
                    keys.emplace_back(b->first);
                ++b;
            } else {
                if (!same_value(a->second, b->second)) keys.emplace_back(a->first);
                ++a;
                ++b;
            }
        }
        // In the dictionary case, equality is decided by the keys alone; stream data is tested
        // below.
        same = keys.empty();
    } else {
        // The definitions themselves, not the references to them.
        same = same_content(before, after);
    }
    if (before.isStream()) {
        // Data of different lengths differs without being read.
        bool data_same = false;
        // same_data() runs only when both /Length values are written alike, and a read that throws
        // counts as different data.
        try {
            data_same =
                same_value(before.getDict().getKey("/Length"), after.getDict().getKey("/Length")) &&
                same_data();
        } catch (const std::exception&) {
            data_same = false;
        }
        if (!data_same) {
            keys.push_back("stream");
            same = false;
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

Category strongest(const std::set<Category>& categories, Category fallback) {
    // Returns the smallest Category value present, or the fallback when the set is empty.
    return categories.empty() ? fallback : *categories.begin();
}

// The library's objects of a version as the classifier reads them.
class LibraryObjects {
  public:
    // Adapts VersionObjects to the calls that VersionClassifier makes on LightView, so one
    // template serves both sources.
    explicit LibraryObjects(VersionObjects& objects) : objects_(objects) {}
    QPDFObjectHandle current(QPDFObjGen og) { return objects_.current(og); }
    QPDFObjectHandle previous(QPDFObjGen og) { return objects_.previous(og); }
    bool has_previous() const { return objects_.has_previous(); }
    bool same_stream_data(QPDFObjGen og) { return objects_.same_stream_data(og); }
    const std::vector<WrittenObject>& written() const { return objects_.written(); }
    QPDFObjectHandle trailer() { return objects_.document().getTrailer(); }
    // Read afresh once per version: the document may have listed another
    // version's pages before.
    const std::vector<QPDFObjectHandle>& all_pages() {
        if (!pages_read_) {
            objects_.document().updateAllPagesCache();
            pages_read_ = true;
        }
        return objects_.document().getAllPages();
    }

  private:
    VersionObjects& objects_;
    bool pages_read_ = false;
};

// `Objects` is LibraryObjects or LightView; its handles have the library's
// handles' members.
template <class Objects>
class VersionClassifier {
    using H = decltype(std::declval<Objects&>().current(QPDFObjGen()));

  public:
    // before_ is fixed at construction: whether there is a previous version decides whether new
    // pages count as page changes or as the first build.
    explicit VersionClassifier(Objects& objects)
        : objects_(objects), before_(objects.has_previous()) {}

    // The steps must run in this order, because describe sets the types and facts that mark_roots
    // reads and categorise needs every mark. A stop request ends the run between objects with a
    // cancelled error.
    Result<VersionChanges> run(std::stop_token stop) {
        collect_defined();
        for (Written& written : written_) {
            if (stop.stop_requested()) return Error::cancelled();
            describe(written);
        }
        mark_roots();
        VersionChanges result;
        std::set<Category> present;
        for (Written& written : written_) {
            if (stop.stop_requested()) return Error::cancelled();
            written.change.category = categorise(written);
            present.insert(written.change.category);
        }
        // The changes are moved out, so written_ keeps no changes afterwards and run() cannot be
        // repeated.
        result.objects.reserve(written_.size());
        for (Written& written : written_) result.objects.push_back(std::move(written.change));
        // Categories are listed in kCategoryOrder's order, each once, whatever order the objects
        // came in.
        for (Category category : kCategoryOrder) {
            if (present.count(category)) result.changes.push_back(category);
        }
        result.evidence = std::move(evidence_);
        return result;
    }

  private:
    // What the tests below ask of a written object's dictionary, worked out
    // once: each object is described, marked from and categorised.
    struct Facts {
        std::optional<std::string> type;     // /Type
        std::optional<std::string> subtype;  // /Subtype
        // Each optional stays empty until first asked, which tells an answer not yet worked out
        // from a false one.
        std::optional<bool> annotation;
        std::optional<bool> field;
        std::optional<bool> signature_value;
        std::optional<Category> annotation_category;
    };
    struct Written {
        QPDFObjGen og;
        ObjectChange change;
        Facts facts;  // of its definition here, or of its last one when freed
    };

    // By object number; of a number written twice the first row counts.
    void collect_defined() {
        // Sorting pairs of number and row index puts a repeated object's rows together with its
        // earliest row first, which the check below keeps. written_ ends sorted by object, as
        // find_written's binary search needs.
        const std::vector<WrittenObject>& rows = objects_.written();
        // Sorted as numbers and row indexes, not as the changes made from them.
        std::vector<std::pair<QPDFObjGen, std::size_t>> order;
        order.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(rows[i].og, i);
        std::sort(order.begin(), order.end());
        written_.reserve(order.size());
        for (const auto& [og, row] : order) {
            if (!written_.empty() && written_.back().og == og) continue;
            const WrittenObject& written = rows[row];
            ObjectChange change;
            change.obj_num = og.getObj();
            change.gen_num = og.getGen();
            change.packed_in = written.packed_in;
            change.action = written.action;
            written_.push_back({og, std::move(change), {}});
        }
    }

    const Written* find_written(QPDFObjGen og) const {
        // A binary search over written_, which collect_defined sorted; returns null when this
        // version did not write og.
        auto found = std::lower_bound(written_.begin(), written_.end(), og,
                                      [](const Written& w, QPDFObjGen key) { return w.og < key; });
        return found != written_.end() && found->og == og ? &*found : nullptr;
    }

    H current(QPDFObjGen og) { return objects_.current(og); }
    H previous(QPDFObjGen og) { return objects_.previous(og); }

    void describe(Written& written) {
        const QPDFObjGen og = written.og;
        ObjectChange& change = written.change;
        // A freed object has no current definition, so it is described from its previous one.
        H object = change.action == Action::freed ? previous(og) : current(og);
        H dict = dictionary_of(object);
        Facts& facts = written.facts;
        facts.type = name_key(dict, "/Type");
        if (facts.type) {
            change.type = *facts.type;
        } else {
            // Without a /Type, an annotation is named /Annot and anything else by its handle's
            // type name.
            change.type = annotation(written, dict) ? "/Annot" : kind_name(object);
        }
        facts.subtype = name_key(dict, "/Subtype");
        change.subtype = facts.subtype;
        // Only redefinitions are compared with the previous version; added and freed objects keep
        // no changed keys.
        if (change.action != Action::redefined) return;
        bool same = false;
        change.changed_keys = differences(
            previous(og), object, [&] { return objects_.same_stream_data(og); }, same);
        // A redefinition that is equal throughout, stream data included, is reported as repeated.
        if (same) change.action = Action::repeated;
    }

    // is_annotation, is_field, is_signature_value and annotation_category of
    // a written object's dictionary `dict`, each worked out on first use.
    bool annotation(Written& written, H dict) {
        Facts& facts = written.facts;
        // facts.type must already be set by describe(); the cached answer is then reused by
        // mark_roots and categorise.
        if (!facts.annotation) {
            if (!dict.isDictionary()) {
                facts.annotation = false;
            } else if (facts.type == "/Annot"sv) {
                facts.annotation = true;
            } else {
                // Asked before the subtype is kept only when there is no /Type.
                std::optional<std::string> subtype =
                    facts.subtype ? facts.subtype : name_key(dict, "/Subtype");
                facts.annotation =
                    subtype && kAnnotationSubtypes.count(*subtype) && dict.hasKey("/Rect");
            }
        }
        return *facts.annotation;
    }
    bool field(Written& written, H dict) {
        if (!written.facts.field) written.facts.field = is_field(dict);
        return *written.facts.field;
    }
    bool signature_value(Written& written, H dict) {
        Facts& facts = written.facts;
        if (!facts.signature_value) {
            // A /Type of /Sig or /DocTimeStamp decides; otherwise a dictionary carrying
            // /ByteRange, /Contents and /Filter together counts as a signature value.
            facts.signature_value = facts.type == "/Sig"sv || facts.type == "/DocTimeStamp"sv ||
                                    (dict.isDictionary() && dict.hasKey("/ByteRange") &&
                                     dict.hasKey("/Contents") && dict.hasKey("/Filter"));
        }
        return *facts.signature_value;
    }
    Category widget_category(Written& written, H dict) {
        Facts& facts = written.facts;
        if (!facts.annotation_category) {
            // Follows the same rule as annotation_category(), but cached and using the subtype
            // that describe() kept.
            if (facts.subtype != "/Widget"sv && !field(written, dict)) {
                facts.annotation_category = Category::annotations;
            } else {
                facts.annotation_category =
                    field_type(dict) == "/Sig"sv ? Category::signature : Category::form_fill;
            }
        }
        return *facts.annotation_category;
    }

    bool defined_here(QPDFObjGen og) const {
        const Written* found = find_written(og);
        // A freed object counts as not defined here, so marking never enters it.
        return found && found->change.action != Action::freed;
    }

    // Marks the objects this version wrote that `object` leads to, through
    // direct objects and through indirect ones written here, unless marked.
    void mark(H object, Category category, int depth = 0) {
        // The walk stops beyond 16 levels, and marks_ stops it on loops and shared objects, since
        // an object already marked is not entered again.
        if (depth > kWalkDepth) return;
        if (object.isIndirect()) {
            QPDFObjGen og = object.getObjGen();
            // Objects this version did not define end the walk, so nothing is reached through an
            // earlier version's objects. The first category to reach an object keeps it, because
            // emplace never overwrites.
            if (!defined_here(og) || marks_.count(og)) return;
            marks_.emplace(og, category);
        }
        H dict = dictionary_of(object);
        if (dict.isDictionary()) {
            for_each_entry(dict, [&](std::string_view key, const H& value) {
                // Back links to a page, a parent field or a replied-to annotation are not
                // followed, so marking an annotation does not claim its page or its relatives.
                if (key == "/P"sv || key == "/Parent"sv || key == "/IRT"sv) return;
                mark(value, category, depth + 1);
            });
        } else if (object.isArray()) {
            for_each_item(object, [&](const H& item) { mark(item, category, depth + 1); });
        }
    }

    // Who owns the objects without a kind of their own: annotations their
    // appearances, fields their values, pages their content.
    void mark_roots() {
        // Order sets precedence, since the first mark wins: document information and XMP metadata,
        // then /DSS, then each signature value, annotation and field in object order, then page
        // content, and last the form dictionary.
        H trailer = objects_.trailer();
        H root = trailer.getKey("/Root");
        // Only an indirect /Info is an object of its own to mark.
        if (trailer.getKey("/Info").isIndirect()) mark(trailer.getKey("/Info"), Category::metadata);
        if (root.isDictionary()) {
            mark(root.getKey("/Metadata"), Category::metadata);
            mark(root.getKey("/DSS"), Category::signature);
        }
        for (Written& written : written_) {
            if (written.change.action == Action::freed) continue;
            H object = current(written.og);
            H dict = dictionary_of(object);
            if (signature_value(written, dict)) {
                mark(object, Category::signature);
            } else if (annotation(written, dict) || field(written, dict)) {
                mark(object, widget_category(written, dict));
            }
        }
        for (const Written& written : written_) {
            const ObjectChange& change = written.change;
            if (change.action == Action::freed || change.type != "/Page"sv) continue;
            H page = current(written.og);
            // Content of a page added in this version counts as a page change; content of a
            // redefined or repeated page counts as a content change.
            Category category =
                change.action == Action::added ? Category::pages : Category::content;
            mark(page.getKey("/Contents"), category);
            mark(page.getKey("/Resources"), category);
        }
        if (root.isDictionary() && root.getKey("/AcroForm").isIndirect()) {
            QPDFObjGen form = root.getKey("/AcroForm").getObjGen();
            // emplace keeps any earlier mark of the form.
            if (defined_here(form))
                marks_.emplace(form, acroform_category(root.getKey("/AcroForm")));
        }
    }

    // A form dictionary changes with the fields it lists: signature fields
    // alone make it a signature change.
    Category acroform_category(H form) {
        bool signature = false;
        H fields = form.getKey("/Fields");
        // Only fields this version defines count: any other field type makes the form form_fill,
        // and so does a list with no fields defined here. For example, a new signature field
        // beside an old text field gives signature.
        if (!fields.isArray()) return Category::form_fill;
        for (H& field : fields.getArrayAsVector()) {
            if (!field.isIndirect() || !defined_here(field.getObjGen())) continue;
            if (field_type(field) != "/Sig"sv) return Category::form_fill;
            signature = true;
        }
        return signature ? Category::signature : Category::form_fill;
    }

    std::string page_label(QPDFObjGen og) {
        std::string label = "page";
        if (std::optional<int> number = page_number(og)) label += " " + std::to_string(*number);
        return label + " (" + reference_text(og) + ")";
    }

    // A page's number, counted from its place under each ancestor, so that
    // the whole page tree is not read for one page.
    std::optional<int> page_number(QPDFObjGen og) {
        // Many annotations name the same page: count once per version.
        auto known = page_numbers_.find(og);
        if (known != page_numbers_.end()) return known->second;
        // Numbers that could not be worked out are cached as well, as nothing.
        return page_numbers_[og] = count_page_number(og);
    }

    std::optional<int> count_page_number(QPDFObjGen og) {
        H node = current(og);
        // Starts at 1 and, at each level, adds what every earlier sibling holds: its /Count when
        // that is positive, else 1. With root kids [A (/Count 3), B (/Count 2)] and the page
        // second under B, B's level adds 1 and the root's adds 3, giving 5.
        long long number = 1;
        for (int depth = 0; depth < kWalkDepth; ++depth) {
            H parent = node.getKey("/Parent");
            if (!parent.isDictionary()) {
                // Reaching the root ends the count; a page without any parent has no number.
                return depth > 0 && number <= INT32_MAX ? std::optional<int>(number) : std::nullopt;
            }
            H kids = parent.getKey("/Kids");
            if (!kids.isArray()) return std::nullopt;
            bool found = false;
            for (H& kid : kids.getArrayAsVector()) {
                if (kid.isIndirect() && kid.getObjGen() == node.getObjGen()) {
                    found = true;
                    break;
                }
                H count = kid.getKey("/Count");
                number += count.isInteger() && count.getIntValue() > 0 ? count.getIntValue() : 1;
            }
            // A node that its parent does not list has no number, and neither has a page in a tree
            // deeper than 16 levels.
            if (!found) return std::nullopt;
            node = parent;
        }
        return std::nullopt;
    }

    // The page an annotation sits on: its /P, else the page listing it.
    std::optional<int> annotation_page(QPDFObjGen annotation, H dict) {
        // A /P that yields a number is enough; otherwise every page's /Annots is searched, and the
        // page's place in the page list gives the number.
        H page = dict.getKey("/P");
        if (page.isIndirect()) {
            if (std::optional<int> number = page_number(page.getObjGen())) return number;
        }
        // A page tree that cannot be read gives no page rather than an error.
        try {
            const std::vector<H>& pages = objects_.all_pages();
            for (std::size_t i = 0; i < pages.size(); ++i) {
                H page = pages[i];
                H annots = page.getKey("/Annots");
                if (!annots.isArray()) continue;
                for (H& item : annots.getArrayAsVector()) {
                    if (item.isIndirect() && item.getObjGen() == annotation)
                        return static_cast<int>(i + 1);
                }
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    Category categorise(Written& written) {
        const QPDFObjGen og = written.og;
        const ObjectChange& change = written.change;
        // Freed objects are judged by the type that describe() read from their last definition.
        if (change.action == Action::freed) return freed_category(change);
        H object = current(og);
        H dict = dictionary_of(object);
        const std::string& type = change.type;
        const bool added = change.action == Action::added;
        const bool repeated = change.action == Action::repeated;
        // The tests run in a fixed order that sets precedence: page, page tree, catalog and
        // cross-reference types first, then signature values, annotations and fields, then marks
        // from mark_roots, and last the object's own type or kind.
        if (type == "/Page"sv) return page_category(og, object, change);
        if (type == "/Pages"sv) {
            const auto& keys = change.changed_keys;
            bool moved = std::find(keys.begin(), keys.end(), "/Kids") != keys.end() ||
                         std::find(keys.begin(), keys.end(), "/Count") != keys.end();
            // The evidence records the old and new /Count, a non-integer one read as 0, as in
            // "page tree 3 0 R: /Count 4 -> 5".
            if (moved && before_) {
                long long was = previous(og).getKey("/Count").isInteger()
                                    ? previous(og).getKey("/Count").getIntValue()
                                    : 0;
                long long is =
                    dict.getKey("/Count").isInteger() ? dict.getKey("/Count").getIntValue() : 0;
                evidence_.push_back("page tree " + reference_text(og) + ": /Count " +
                                    std::to_string(was) + " -> " + std::to_string(is));
            }
            // A page tree node added in the first version is part of building the file and counts
            // as structure.
            return moved || (added && before_) ? Category::pages : Category::structure;
        }
        if (type == "/Catalog"sv) return catalog_category(og, change);
        // Cross-reference streams and object streams are bookkeeping.
        if (type == "/XRef"sv || type == "/ObjStm"sv) return Category::structure;
        if (signature_value(written, dict)) {
            // A repeated definition adds no evidence, here and below, because nothing in it
            // changed.
            if (!repeated) {
                std::optional<std::string> filter = name_key(dict, "/SubFilter");
                evidence_.push_back("signature value " + reference_text(og) +
                                    (filter ? " (" + *filter + ")" : std::string()));
            }
            return Category::signature;
        }
        if (annotation(written, dict) || field(written, dict)) {
            Category category = widget_category(written, dict);
            if (!repeated) annotation_evidence(og, dict, change, category);
            return category;
        }
        if (auto mark = marks_.find(og); mark != marks_.end()) {
            if (mark->second == Category::metadata && !repeated) {
                std::string what =
                    type == "/Metadata"sv ? "XMP metadata " : "document information ";
                evidence_.push_back(
                    what + reference_text(og) +
                    (added ? ": new" : ": " + join(change.changed_keys) + " changed"));
            }
            return mark->second;
        }
        if (type == "/Metadata"sv) return Category::metadata;
        // Content types, and any stream that nothing marked, count as content.
        if (kContentTypes.count(type) || object.isStream()) return Category::content;
        return Category::structure;
    }

    Category freed_category(const ObjectChange& change) {
        // A freed page is a page change. A freed annotation leaves evidence such as "Ink
        // annotation 12 0 R freed", with its subtype's slash dropped.
        if (change.type == "/Page"sv) return Category::pages;
        if (change.type == "/Annot"sv) {
            evidence_.push_back((change.subtype ? change.subtype->substr(1) + " " : std::string()) +
                                "annotation " + std::to_string(change.obj_num) + " " +
                                std::to_string(change.gen_num) + " R freed");
            return Category::annotations;
        }
        return Category::structure;
    }

    void annotation_evidence(QPDFObjGen og, H dict, const ObjectChange& change, Category category) {
        // This is the subtype without its leading slash and followed by a space, or nothing.
        std::string subtype = change.subtype ? change.subtype->substr(1) + " " : std::string();
        if (category == Category::annotations) {
            std::optional<int> page = annotation_page(og, dict);
            std::string where = page ? " on page " + std::to_string(*page) : std::string();
            if (change.action == Action::added) {
                evidence_.push_back("new " + subtype + "annotation " + reference_text(og) + where);
            } else {
                evidence_.push_back(subtype + "annotation " + reference_text(og) + where + ": " +
                                    join(change.changed_keys) + " changed");
            }
            return;
        }
        // Widgets and fields are described by their full dotted field name.
        std::string what = category == Category::signature ? "signature field '" : "field '";
        std::string text = what + field_name(dict) + "' (" + reference_text(og) + ")";
        if (change.action == Action::added) {
            evidence_.push_back("new " + text);
        } else {
            evidence_.push_back(text + ": " + join(change.changed_keys) + " changed");
        }
    }

    Category page_category(QPDFObjGen og, H page, const ObjectChange& change) {
        if (change.action == Action::added) {
            // In the first version, added pages build the file: they count as structure and leave
            // no evidence.
            if (before_) evidence_.push_back("new " + page_label(og));
            return before_ ? Category::pages : Category::structure;
        }
        if (change.action == Action::repeated) return Category::structure;
        std::vector<std::string> keys = change.changed_keys;
        std::vector<std::string> others;
        for (const std::string& key : keys) {
            if (key != "/Annots"sv) others.push_back(key);
        }
        // A page whose only changed key is /Annots goes by the annotations it lists; any other key
        // makes it a page change in its own right.
        if (others.empty() && !keys.empty()) {
            evidence_.push_back(page_label(og) + ": only /Annots changed");
            return annots_category(og, page);
        }
        evidence_.push_back(page_label(og) + ": " + join(keys) + " changed");
        // Content keys outrank /Parent, so a page whose /Contents and /Parent both changed counts
        // as content.
        for (const std::string& key : others) {
            if (kContentPageKeys.count(key)) return Category::content;
        }
        for (const std::string& key : others) {
            if (key == "/Parent"sv) return Category::pages;
        }
        return Category::structure;
    }

    // A page whose only change is its annotation list changes as the
    // annotations it newly lists do (signature widgets make it a signature
    // change); one that only lost annotations is an annotation change.
    Category annots_category(QPDFObjGen og, H page) {
        std::set<QPDFObjGen> listed_before;
        H old_annots = previous(og).getKey("/Annots");
        if (old_annots.isArray()) {
            for (H& item : old_annots.getArrayAsVector()) {
                if (item.isIndirect()) listed_before.insert(item.getObjGen());
            }
        }
        std::set<Category> categories;
        H annots = page.getKey("/Annots");
        if (annots.isArray()) {
            for (H& item : annots.getArrayAsVector()) {
                // Only indirect items that the previous definition did not list count. The
                // free-standing tests are used because these annotations need not be written in
                // this version.
                if (!item.isIndirect() || listed_before.count(item.getObjGen())) continue;
                if (is_annotation(item) || is_field(item))
                    categories.insert(annotation_category(item));
            }
        }
        // With no new annotations, for example when some were only removed, the page is an
        // annotation change.
        return strongest(categories, Category::annotations);
    }

    Category catalog_category(QPDFObjGen og, const ObjectChange& change) {
        // An added or repeated catalog counts as structure.
        if (change.action != Action::redefined) return Category::structure;
        std::set<Category> categories;
        for (const std::string& key : change.changed_keys) {
            if (key == "/Metadata"sv) {
                categories.insert(Category::metadata);
            } else if (key == "/AcroForm"sv) {
                H form = current(og).getKey("/AcroForm");
                categories.insert(form.isDictionary() ? acroform_category(form)
                                                      : Category::form_fill);
            } else if (key == "/Perms"sv || key == "/DSS"sv) {
                categories.insert(Category::signature);
            } else if (key == "/Pages"sv) {
                categories.insert(Category::pages);
            } else {
                categories.insert(Category::structure);
            }
        }
        // Bookkeeping beside a change of a kind above does not make it structural.
        if (categories.size() > 1) categories.erase(Category::structure);
        // For example, changed keys /AcroForm and /Version give form_fill and structure; structure
        // is then dropped, leaving form_fill.
        return strongest(categories, Category::structure);
    }

    Objects& objects_;
    bool before_;  // whether there is a previous version
    std::map<QPDFObjGen, std::optional<int>> page_numbers_;
    std::vector<Written> written_;
    std::map<QPDFObjGen, Category> marks_;
    std::vector<std::string> evidence_;
};

template <class Objects>
Result<VersionChanges> classify(Objects& objects, std::stop_token stop) {
    try {
        // Errors that the handles throw while reading become an error result naming what failed.
        return VersionClassifier<Objects>(objects).run(stop);
    } catch (const std::exception& error) {
        return Error(std::string("objects could not be read: ") + error.what());
    }
}

}  // namespace

Result<VersionChanges> version_changes(VersionObjects& objects, std::stop_token stop) {
    // The library's objects are wrapped once per call, so the page list is read afresh for each
    // version.
    LibraryObjects library(objects);
    return classify(library, stop);
}

Result<VersionChanges> version_changes(LightView& objects, std::stop_token stop) {
    return classify(objects, stop);
}

}  // namespace ostrel::history
