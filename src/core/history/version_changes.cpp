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

constexpr int kWalkDepth = 16;

std::string reference_text(QPDFObjGen og) {
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

template <class H>
H dictionary_of(H object) {
    if (object.isStream()) return object.getDict();
    return object;
}

template <class H>
std::optional<std::string> name_key(H dict, const char* key) {
    if (!dict.isDictionary()) return std::nullopt;
    H value = dict.getKey(key);
    if (!value.isName()) return std::nullopt;
    return value.getName();
}

template <class H>
bool is_annotation(H dict) {
    if (!dict.isDictionary()) return false;
    if (name_key(dict, "/Type") == "/Annot") return true;
    std::optional<std::string> subtype = name_key(dict, "/Subtype");
    return subtype && kAnnotationSubtypes.count(*subtype) && dict.hasKey("/Rect");
}

// The field type of a field or widget, inherited through /Parent.
template <class H>
std::optional<std::string> field_type(H dict) {
    for (int depth = 0; depth < kWalkDepth && dict.isDictionary(); ++depth) {
        if (std::optional<std::string> type = name_key(dict, "/FT")) return type;
        dict = dict.getKey("/Parent");
    }
    return std::nullopt;
}

template <class H>
bool is_field(H dict) {
    return dict.isDictionary() &&
           (dict.hasKey("/FT") || (dict.hasKey("/T") && dict.hasKey("/Kids")));
}

template <class H>
bool is_signature_value(H dict) {
    std::optional<std::string> type = name_key(dict, "/Type");
    if (type == "/Sig" || type == "/DocTimeStamp") return true;
    return dict.isDictionary() && dict.hasKey("/ByteRange") && dict.hasKey("/Contents") &&
           dict.hasKey("/Filter");
}

template <class H>
std::string kind_name(H object) {
    std::string name = object.getTypeName();
    return name;
}

template <class H>
std::string type_of(H object) {
    H dict = dictionary_of(object);
    if (std::optional<std::string> type = name_key(dict, "/Type")) return *type;
    if (is_annotation(dict)) return "/Annot";
    return kind_name(object);
}

template <class H>
std::string field_name(H dict) {
    std::string name;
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
    if (name_key(dict, "/Subtype") != "/Widget" && !is_field(dict)) return Category::annotations;
    return field_type(dict) == "/Sig" ? Category::signature : Category::form_fill;
}

// Whether two values are written alike (references by their numbers), and
// whether two objects' definitions are.
bool same_value(QPDFObjectHandle a, QPDFObjectHandle b) { return a.unparse() == b.unparse(); }
bool same_content(QPDFObjectHandle a, QPDFObjectHandle b) {
    return a.unparseResolved() == b.unparseResolved();
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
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
    if (before.getTypeCode() != after.getTypeCode()) {
        same = false;
        return keys;
    }
    H old_dict = dictionary_of(before);
    H new_dict = dictionary_of(after);
    if (old_dict.isDictionary() && new_dict.isDictionary()) {
        std::set<std::string> all;
        for (const std::string& key : old_dict.getKeys()) all.insert(key);
        for (const std::string& key : new_dict.getKeys()) all.insert(key);
        for (const std::string& key : all) {
            if (!same_value(old_dict.getKey(key), new_dict.getKey(key))) {
                keys.push_back(key);
            }
        }
        same = keys.empty();
    } else {
        // The definitions themselves, not the references to them.
        same = same_content(before, after);
    }
    if (before.isStream()) {
        // Data of different lengths differs without being read.
        bool data_same = false;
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
    return categories.empty() ? fallback : *categories.begin();
}

// The library's objects of a version as the classifier reads them.
class LibraryObjects {
  public:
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
    explicit VersionClassifier(Objects& objects)
        : objects_(objects), before_(objects.has_previous()) {}

    Result<VersionChanges> run(std::stop_token stop) {
        collect_defined();
        for (auto& [og, change] : changes_) {
            if (stop.stop_requested()) return Error::cancelled();
            describe(og, change);
        }
        mark_roots();
        VersionChanges result;
        std::set<Category> present;
        for (auto& [og, change] : changes_) {
            if (stop.stop_requested()) return Error::cancelled();
            change.category = categorise(og, change);
            present.insert(change.category);
            result.objects.push_back(change);
        }
        for (Category category : kCategoryOrder) {
            if (present.count(category)) result.changes.push_back(category);
        }
        result.evidence = std::move(evidence_);
        return result;
    }

  private:
    void collect_defined() {
        for (const WrittenObject& written : objects_.written()) {
            ObjectChange change;
            change.obj_num = written.og.getObj();
            change.gen_num = written.og.getGen();
            change.packed_in = written.packed_in;
            change.action = written.action;
            changes_.emplace(written.og, std::move(change));
        }
    }

    H current(QPDFObjGen og) { return objects_.current(og); }
    H previous(QPDFObjGen og) { return objects_.previous(og); }

    void describe(QPDFObjGen og, ObjectChange& change) {
        H object = change.action == Action::freed ? previous(og) : current(og);
        change.type = type_of(object);
        change.subtype = name_key(dictionary_of(object), "/Subtype");
        if (change.action != Action::redefined) return;
        bool same = false;
        change.changed_keys = differences(
            previous(og), object, [&] { return objects_.same_stream_data(og); }, same);
        if (same) change.action = Action::repeated;
    }

    bool defined_here(QPDFObjGen og) const {
        auto found = changes_.find(og);
        return found != changes_.end() && found->second.action != Action::freed;
    }

    // Marks the objects this version wrote that `object` leads to, through
    // direct objects and through indirect ones written here, unless marked.
    void mark(H object, Category category, int depth = 0) {
        if (depth > kWalkDepth) return;
        if (object.isIndirect()) {
            QPDFObjGen og = object.getObjGen();
            if (!defined_here(og) || marks_.count(og)) return;
            marks_.emplace(og, category);
        }
        H dict = dictionary_of(object);
        if (dict.isDictionary()) {
            for (const std::string& key : dict.getKeys()) {
                if (key == "/P" || key == "/Parent" || key == "/IRT") continue;
                mark(dict.getKey(key), category, depth + 1);
            }
        } else if (object.isArray()) {
            for (H& item : object.getArrayAsVector()) {
                mark(item, category, depth + 1);
            }
        }
    }

    // Who owns the objects without a kind of their own: annotations their
    // appearances, fields their values, pages their content.
    void mark_roots() {
        H trailer = objects_.trailer();
        H root = trailer.getKey("/Root");
        if (trailer.getKey("/Info").isIndirect()) mark(trailer.getKey("/Info"), Category::metadata);
        if (root.isDictionary()) {
            mark(root.getKey("/Metadata"), Category::metadata);
            mark(root.getKey("/DSS"), Category::signature);
        }
        for (const auto& [og, change] : changes_) {
            if (change.action == Action::freed) continue;
            H dict = dictionary_of(current(og));
            if (is_signature_value(dict)) {
                mark(current(og), Category::signature);
            } else if (is_annotation(dict) || is_field(dict)) {
                mark(current(og), annotation_category(dict));
            }
        }
        for (const auto& [og, change] : changes_) {
            if (change.action == Action::freed || change.type != "/Page") continue;
            H page = current(og);
            Category category =
                change.action == Action::added ? Category::pages : Category::content;
            mark(page.getKey("/Contents"), category);
            mark(page.getKey("/Resources"), category);
        }
        if (root.isDictionary() && root.getKey("/AcroForm").isIndirect()) {
            QPDFObjGen form = root.getKey("/AcroForm").getObjGen();
            if (defined_here(form))
                marks_.emplace(form, acroform_category(root.getKey("/AcroForm")));
        }
    }

    // A form dictionary changes with the fields it lists: signature fields
    // alone make it a signature change.
    Category acroform_category(H form) {
        bool signature = false;
        H fields = form.getKey("/Fields");
        if (!fields.isArray()) return Category::form_fill;
        for (H& field : fields.getArrayAsVector()) {
            if (!field.isIndirect() || !defined_here(field.getObjGen())) continue;
            if (field_type(field) != "/Sig") return Category::form_fill;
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
        return page_numbers_[og] = count_page_number(og);
    }

    std::optional<int> count_page_number(QPDFObjGen og) {
        H node = current(og);
        long long number = 1;
        for (int depth = 0; depth < kWalkDepth; ++depth) {
            H parent = node.getKey("/Parent");
            if (!parent.isDictionary()) {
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
            if (!found) return std::nullopt;
            node = parent;
        }
        return std::nullopt;
    }

    // The page an annotation sits on: its /P, else the page listing it.
    std::optional<int> annotation_page(QPDFObjGen annotation, H dict) {
        H page = dict.getKey("/P");
        if (page.isIndirect()) {
            if (std::optional<int> number = page_number(page.getObjGen())) return number;
        }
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

    Category categorise(QPDFObjGen og, const ObjectChange& change) {
        if (change.action == Action::freed) return freed_category(change);
        H object = current(og);
        H dict = dictionary_of(object);
        const std::string& type = change.type;
        const bool added = change.action == Action::added;
        const bool repeated = change.action == Action::repeated;
        if (type == "/Page") return page_category(og, object, change);
        if (type == "/Pages") {
            const auto& keys = change.changed_keys;
            bool moved = std::find(keys.begin(), keys.end(), "/Kids") != keys.end() ||
                         std::find(keys.begin(), keys.end(), "/Count") != keys.end();
            if (moved && before_) {
                long long was = previous(og).getKey("/Count").isInteger()
                                    ? previous(og).getKey("/Count").getIntValue()
                                    : 0;
                long long is =
                    dict.getKey("/Count").isInteger() ? dict.getKey("/Count").getIntValue() : 0;
                evidence_.push_back("page tree " + reference_text(og) + ": /Count " +
                                    std::to_string(was) + " -> " + std::to_string(is));
            }
            return moved || (added && before_) ? Category::pages : Category::structure;
        }
        if (type == "/Catalog") return catalog_category(og, change);
        if (type == "/XRef" || type == "/ObjStm") return Category::structure;
        if (is_signature_value(dict)) {
            if (!repeated) {
                std::optional<std::string> filter = name_key(dict, "/SubFilter");
                evidence_.push_back("signature value " + reference_text(og) +
                                    (filter ? " (" + *filter + ")" : std::string()));
            }
            return Category::signature;
        }
        if (is_annotation(dict) || is_field(dict)) {
            Category category = annotation_category(dict);
            if (!repeated) annotation_evidence(og, dict, change, category);
            return category;
        }
        if (auto mark = marks_.find(og); mark != marks_.end()) {
            if (mark->second == Category::metadata && !repeated) {
                std::string what = type == "/Metadata" ? "XMP metadata " : "document information ";
                evidence_.push_back(
                    what + reference_text(og) +
                    (added ? ": new" : ": " + join(change.changed_keys) + " changed"));
            }
            return mark->second;
        }
        if (type == "/Metadata") return Category::metadata;
        if (kContentTypes.count(type) || object.isStream()) return Category::content;
        return Category::structure;
    }

    Category freed_category(const ObjectChange& change) {
        if (change.type == "/Page") return Category::pages;
        if (change.type == "/Annot") {
            evidence_.push_back((change.subtype ? change.subtype->substr(1) + " " : std::string()) +
                                "annotation " + std::to_string(change.obj_num) + " " +
                                std::to_string(change.gen_num) + " R freed");
            return Category::annotations;
        }
        return Category::structure;
    }

    void annotation_evidence(QPDFObjGen og, H dict, const ObjectChange& change, Category category) {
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
            if (before_) evidence_.push_back("new " + page_label(og));
            return before_ ? Category::pages : Category::structure;
        }
        if (change.action == Action::repeated) return Category::structure;
        std::vector<std::string> keys = change.changed_keys;
        std::vector<std::string> others;
        for (const std::string& key : keys) {
            if (key != "/Annots") others.push_back(key);
        }
        if (others.empty() && !keys.empty()) {
            evidence_.push_back(page_label(og) + ": only /Annots changed");
            return annots_category(og, page);
        }
        evidence_.push_back(page_label(og) + ": " + join(keys) + " changed");
        for (const std::string& key : others) {
            if (kContentPageKeys.count(key)) return Category::content;
        }
        for (const std::string& key : others) {
            if (key == "/Parent") return Category::pages;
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
                if (!item.isIndirect() || listed_before.count(item.getObjGen())) continue;
                if (is_annotation(item) || is_field(item))
                    categories.insert(annotation_category(item));
            }
        }
        return strongest(categories, Category::annotations);
    }

    Category catalog_category(QPDFObjGen og, const ObjectChange& change) {
        if (change.action != Action::redefined) return Category::structure;
        std::set<Category> categories;
        for (const std::string& key : change.changed_keys) {
            if (key == "/Metadata") {
                categories.insert(Category::metadata);
            } else if (key == "/AcroForm") {
                H form = current(og).getKey("/AcroForm");
                categories.insert(form.isDictionary() ? acroform_category(form)
                                                      : Category::form_fill);
            } else if (key == "/Perms" || key == "/DSS") {
                categories.insert(Category::signature);
            } else if (key == "/Pages") {
                categories.insert(Category::pages);
            } else {
                categories.insert(Category::structure);
            }
        }
        // Bookkeeping beside a change of a kind above does not make it structural.
        if (categories.size() > 1) categories.erase(Category::structure);
        return strongest(categories, Category::structure);
    }

    Objects& objects_;
    bool before_;  // whether there is a previous version
    std::map<QPDFObjGen, std::optional<int>> page_numbers_;
    std::map<QPDFObjGen, ObjectChange> changes_;
    std::map<QPDFObjGen, Category> marks_;
    std::vector<std::string> evidence_;
};

template <class Objects>
Result<VersionChanges> classify(Objects& objects, std::stop_token stop) {
    try {
        return VersionClassifier<Objects>(objects).run(stop);
    } catch (const std::exception& error) {
        return Error(std::string("objects could not be read: ") + error.what());
    }
}

}  // namespace

Result<VersionChanges> version_changes(VersionObjects& objects, std::stop_token stop) {
    LibraryObjects library(objects);
    return classify(library, stop);
}

Result<VersionChanges> version_changes(LightView& objects, std::stop_token stop) {
    return classify(objects, stop);
}

}  // namespace ostrel::history
