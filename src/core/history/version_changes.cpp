#include "core/history/version_changes.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>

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

QPDFObjectHandle dictionary_of(QPDFObjectHandle object) {
    if (object.isStream()) return object.getDict();
    return object;
}

std::optional<std::string> name_key(QPDFObjectHandle dict, const char* key) {
    if (!dict.isDictionary()) return std::nullopt;
    QPDFObjectHandle value = dict.getKey(key);
    if (!value.isName()) return std::nullopt;
    return value.getName();
}

bool is_annotation(QPDFObjectHandle dict) {
    if (!dict.isDictionary()) return false;
    if (name_key(dict, "/Type") == "/Annot") return true;
    std::optional<std::string> subtype = name_key(dict, "/Subtype");
    return subtype && kAnnotationSubtypes.count(*subtype) && dict.hasKey("/Rect");
}

// The field type of a field or widget, inherited through /Parent.
std::optional<std::string> field_type(QPDFObjectHandle dict) {
    for (int depth = 0; depth < kWalkDepth && dict.isDictionary(); ++depth) {
        if (std::optional<std::string> type = name_key(dict, "/FT")) return type;
        dict = dict.getKey("/Parent");
    }
    return std::nullopt;
}

bool is_field(QPDFObjectHandle dict) {
    return dict.isDictionary() &&
           (dict.hasKey("/FT") || (dict.hasKey("/T") && dict.hasKey("/Kids")));
}

bool is_signature_value(QPDFObjectHandle dict) {
    std::optional<std::string> type = name_key(dict, "/Type");
    if (type == "/Sig" || type == "/DocTimeStamp") return true;
    return dict.isDictionary() && dict.hasKey("/ByteRange") && dict.hasKey("/Contents") &&
           dict.hasKey("/Filter");
}

std::string kind_name(QPDFObjectHandle object) {
    std::string name = object.getTypeName();
    return name;
}

std::string type_of(QPDFObjectHandle object) {
    QPDFObjectHandle dict = dictionary_of(object);
    if (std::optional<std::string> type = name_key(dict, "/Type")) return *type;
    if (is_annotation(dict)) return "/Annot";
    return kind_name(object);
}

std::string field_name(QPDFObjectHandle dict) {
    std::string name;
    for (int depth = 0; depth < kWalkDepth && dict.isDictionary(); ++depth) {
        QPDFObjectHandle part = dict.getKey("/T");
        if (part.isString())
            name = name.empty() ? part.getUTF8Value() : part.getUTF8Value() + "." + name;
        dict = dict.getKey("/Parent");
    }
    return name;
}

Category annotation_category(QPDFObjectHandle dict) {
    if (name_key(dict, "/Subtype") != "/Widget" && !is_field(dict)) return Category::annotations;
    return field_type(dict) == "/Sig" ? Category::signature : Category::form_fill;
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The keys whose values differ, sorted, and "stream" when the stream data
// differs (`same_data` tells). `same` says whether the two definitions are
// equal throughout.
template <class SameData>
std::vector<std::string> differences(QPDFObjectHandle before, QPDFObjectHandle after,
                                     SameData same_data, bool& same) {
    std::vector<std::string> keys;
    same = true;
    if (before.getTypeCode() != after.getTypeCode()) {
        same = false;
        return keys;
    }
    QPDFObjectHandle old_dict = dictionary_of(before);
    QPDFObjectHandle new_dict = dictionary_of(after);
    if (old_dict.isDictionary() && new_dict.isDictionary()) {
        std::set<std::string> all = old_dict.getKeys();
        for (const std::string& key : new_dict.getKeys()) all.insert(key);
        for (const std::string& key : all) {
            if (old_dict.getKey(key).unparse() != new_dict.getKey(key).unparse()) {
                keys.push_back(key);
            }
        }
        same = keys.empty();
    } else {
        // The definitions themselves, not the references to them.
        same = before.unparseResolved() == after.unparseResolved();
    }
    if (before.isStream()) {
        // Data of different lengths differs without being read.
        bool data_same = false;
        try {
            data_same = before.getDict().getKey("/Length").unparse() ==
                            after.getDict().getKey("/Length").unparse() &&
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

class VersionClassifier {
  public:
    explicit VersionClassifier(VersionObjects& objects)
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

    QPDFObjectHandle current(QPDFObjGen og) { return objects_.current(og); }
    QPDFObjectHandle previous(QPDFObjGen og) { return objects_.previous(og); }

    void describe(QPDFObjGen og, ObjectChange& change) {
        QPDFObjectHandle object = change.action == Action::freed ? previous(og) : current(og);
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
    void mark(QPDFObjectHandle object, Category category, int depth = 0) {
        if (depth > kWalkDepth) return;
        if (object.isIndirect()) {
            QPDFObjGen og = object.getObjGen();
            if (!defined_here(og) || marks_.count(og)) return;
            marks_.emplace(og, category);
        }
        QPDFObjectHandle dict = dictionary_of(object);
        if (dict.isDictionary()) {
            for (const std::string& key : dict.getKeys()) {
                if (key == "/P" || key == "/Parent" || key == "/IRT") continue;
                mark(dict.getKey(key), category, depth + 1);
            }
        } else if (object.isArray()) {
            for (QPDFObjectHandle& item : object.getArrayAsVector()) {
                mark(item, category, depth + 1);
            }
        }
    }

    // Who owns the objects without a kind of their own: annotations their
    // appearances, fields their values, pages their content.
    void mark_roots() {
        QPDFObjectHandle trailer = objects_.document().getTrailer();
        QPDFObjectHandle root = trailer.getKey("/Root");
        if (trailer.getKey("/Info").isIndirect()) mark(trailer.getKey("/Info"), Category::metadata);
        if (root.isDictionary()) {
            mark(root.getKey("/Metadata"), Category::metadata);
            mark(root.getKey("/DSS"), Category::signature);
        }
        for (const auto& [og, change] : changes_) {
            if (change.action == Action::freed) continue;
            QPDFObjectHandle dict = dictionary_of(current(og));
            if (is_signature_value(dict)) {
                mark(current(og), Category::signature);
            } else if (is_annotation(dict) || is_field(dict)) {
                mark(current(og), annotation_category(dict));
            }
        }
        for (const auto& [og, change] : changes_) {
            if (change.action == Action::freed || change.type != "/Page") continue;
            QPDFObjectHandle page = current(og);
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
    Category acroform_category(QPDFObjectHandle form) {
        bool signature = false;
        QPDFObjectHandle fields = form.getKey("/Fields");
        if (!fields.isArray()) return Category::form_fill;
        for (QPDFObjectHandle& field : fields.getArrayAsVector()) {
            if (!field.isIndirect() || !defined_here(field.getObjGen())) continue;
            if (field_type(field) != "/Sig") return Category::form_fill;
            signature = true;
        }
        return signature ? Category::signature : Category::form_fill;
    }

    // The page list, read afresh once per version: the document may have
    // listed another version's pages before.
    const std::vector<QPDFObjectHandle>& all_pages() {
        if (!pages_read_) {
            objects_.document().updateAllPagesCache();
            pages_read_ = true;
        }
        return objects_.document().getAllPages();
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
        QPDFObjectHandle node = current(og);
        long long number = 1;
        for (int depth = 0; depth < kWalkDepth; ++depth) {
            QPDFObjectHandle parent = node.getKey("/Parent");
            if (!parent.isDictionary()) {
                return depth > 0 && number <= INT32_MAX ? std::optional<int>(number) : std::nullopt;
            }
            QPDFObjectHandle kids = parent.getKey("/Kids");
            if (!kids.isArray()) return std::nullopt;
            bool found = false;
            for (QPDFObjectHandle& kid : kids.getArrayAsVector()) {
                if (kid.isIndirect() && kid.getObjGen() == node.getObjGen()) {
                    found = true;
                    break;
                }
                QPDFObjectHandle count = kid.getKey("/Count");
                number += count.isInteger() && count.getIntValue() > 0 ? count.getIntValue() : 1;
            }
            if (!found) return std::nullopt;
            node = parent;
        }
        return std::nullopt;
    }

    // The page an annotation sits on: its /P, else the page listing it.
    std::optional<int> annotation_page(QPDFObjGen annotation, QPDFObjectHandle dict) {
        QPDFObjectHandle page = dict.getKey("/P");
        if (page.isIndirect()) {
            if (std::optional<int> number = page_number(page.getObjGen())) return number;
        }
        try {
            const std::vector<QPDFObjectHandle>& pages = all_pages();
            for (std::size_t i = 0; i < pages.size(); ++i) {
                QPDFObjectHandle page = pages[i];
                QPDFObjectHandle annots = page.getKey("/Annots");
                if (!annots.isArray()) continue;
                for (QPDFObjectHandle& item : annots.getArrayAsVector()) {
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
        QPDFObjectHandle object = current(og);
        QPDFObjectHandle dict = dictionary_of(object);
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

    void annotation_evidence(QPDFObjGen og, QPDFObjectHandle dict, const ObjectChange& change,
                             Category category) {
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

    Category page_category(QPDFObjGen og, QPDFObjectHandle page, const ObjectChange& change) {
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
    Category annots_category(QPDFObjGen og, QPDFObjectHandle page) {
        std::set<QPDFObjGen> listed_before;
        QPDFObjectHandle old_annots = previous(og).getKey("/Annots");
        if (old_annots.isArray()) {
            for (QPDFObjectHandle& item : old_annots.getArrayAsVector()) {
                if (item.isIndirect()) listed_before.insert(item.getObjGen());
            }
        }
        std::set<Category> categories;
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isArray()) {
            for (QPDFObjectHandle& item : annots.getArrayAsVector()) {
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
                QPDFObjectHandle form = current(og).getKey("/AcroForm");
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

    VersionObjects& objects_;
    bool before_;  // whether there is a previous version
    bool pages_read_ = false;
    std::map<QPDFObjGen, std::optional<int>> page_numbers_;
    std::map<QPDFObjGen, ObjectChange> changes_;
    std::map<QPDFObjGen, Category> marks_;
    std::vector<std::string> evidence_;
};

}  // namespace

Result<VersionChanges> version_changes(VersionObjects& objects, std::stop_token stop) {
    try {
        return VersionClassifier(objects).run(stop);
    } catch (const std::exception& error) {
        return Error(std::string("objects could not be read: ") + error.what());
    }
}

}  // namespace ostrel::history
