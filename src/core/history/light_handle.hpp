// A value of a definition read by LightView, used the way the classification
// uses the object library's handles: the same member names, and the same
// meaning where the classification can see it. A reference resolves on use in
// the view's current version, a reference to nothing (or to null) reads as
// null, and a dictionary's keys are those whose values are not null.
#pragma once

#include <qpdf/Constants.h>

#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax/pdf_value.hpp"

namespace ostrel::history {

class LightView;

// A definition: its value, and where its stream data starts when it is a stream.
struct LightObject {
    PdfValue value;
    std::optional<std::uint64_t> data;
};

class LightHandle {
  public:
    LightHandle() = default;  // null
    // The object `og` of the view's current version, by reference, and its
    // definition (null where there is none).
    LightHandle(LightView* view, QPDFObjGen og, const LightObject* definition)
        : view_(view),
          value_(definition ? &definition->value : nullptr),
          stream_(definition && definition->data),
          resolved_(true),
          og_(og) {}
    // A value held directly; a reference value becomes a handle by reference.
    LightHandle(LightView* view, const PdfValue* value, bool stream) : view_(view) {
        if (value->kind == PdfKind::reference) {
            og_ = QPDFObjGen(static_cast<int>(value->integer), value->generation);
        } else {
            value_ = value;
            stream_ = stream;
            resolved_ = true;
        }
    }

    bool isIndirect() const { return og_.getObj() != 0; }
    QPDFObjGen getObjGen() const { return og_; }

    // Inline, as resolved(): the classification asks every value it walks
    // for its type several times.
    qpdf_object_type_e getTypeCode() const;
    std::string getTypeName() const;
    bool isNull() const { return getTypeCode() == ::ot_null; }
    bool isStream() const { return getTypeCode() == ::ot_stream; }
    bool isDictionary() const { return getTypeCode() == ::ot_dictionary; }
    bool isArray() const { return getTypeCode() == ::ot_array; }
    bool isName() const { return getTypeCode() == ::ot_name; }
    bool isString() const { return getTypeCode() == ::ot_string; }
    bool isInteger() const { return getTypeCode() == ::ot_integer; }

    std::string getName() const { return std::string(resolved().value->text()); }
    long long getIntValue() const { return resolved().value->integer; }
    // Throws for text that is not plain ASCII: its conversion is left to the library.
    std::string getUTF8Value() const;
    std::vector<LightHandle> getArrayAsVector() const;

    LightHandle getDict() const;
    LightHandle getKey(std::string_view key) const;
    bool hasKey(std::string_view key) const { return !getKey(key).isNull(); }
    // Sorted.
    std::vector<std::string> getKeys() const;

    // f(key, value) for each entry getKeys() names, in its order, without
    // copying the keys; f(item) for each item of an array.
    template <class F>
    void for_each_entry(F&& f) const {
        const Resolved r = resolved();
        if (r.stream || r.value->kind != PdfKind::dictionary) return;
        for (const auto& [key, value] : r.value->entries()) {
            LightHandle handle(view_, &value, false);
            if (!handle.isNull()) f(std::string_view(key), handle);
        }
    }
    template <class F>
    void for_each_item(F&& f) const {
        const Resolved r = resolved();
        if (r.stream || r.value->kind != PdfKind::array) return;
        for (const PdfValue& item : r.value->items()) f(LightHandle(view_, &item, false));
    }

    // Whether two values are equal where the library's unparse() gives the
    // same text: references by their numbers, everything else by content.
    friend bool same_value(const LightHandle& a, const LightHandle& b);
    // The same with references at the top resolved, as unparseResolved().
    friend bool same_content(const LightHandle& a, const LightHandle& b);

  private:
    struct Resolved {
        const PdfValue* value;
        bool stream;
    };
    Resolved resolved() const {
        if (!resolved_) resolve();
        return {value_ ? value_ : &kNullValue, stream_};
    }
    void resolve() const;
    bool equal(const PdfValue& a, const PdfValue& b) const;

    static const PdfValue kNullValue;

    LightView* view_ = nullptr;
    // The value, once a reference is resolved (null for null).
    mutable const PdfValue* value_ = nullptr;
    mutable bool stream_ = false;
    mutable bool resolved_ = false;
    QPDFObjGen og_;
};

inline qpdf_object_type_e LightHandle::getTypeCode() const {
    const Resolved r = resolved();
    if (r.stream) return ::ot_stream;
    switch (r.value->kind) {
        case PdfKind::null:
            return ::ot_null;
        case PdfKind::boolean:
            return ::ot_boolean;
        case PdfKind::integer:
            return ::ot_integer;
        case PdfKind::real:
            return ::ot_real;
        case PdfKind::string:
            return ::ot_string;
        case PdfKind::name:
            return ::ot_name;
        case PdfKind::array:
            return ::ot_array;
        case PdfKind::dictionary:
            return ::ot_dictionary;
        case PdfKind::reference:
            break;
    }
    return ::ot_null;
}

}  // namespace ostrel::history
