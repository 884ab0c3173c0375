/*
 * Implements a handle over values parsed by LightView, offering the subset of qpdf's object-handle
 * calls that the history code uses. An indirect handle finds its definition in the view lazily and
 * only once. Streams keep their dictionary as the value, with data beside it. Comparison follows
 * the library's unparsing, so dictionary entries with null values are ignored. Text that is not
 * plain ASCII makes the view decline, and read_light turns that into a failure so another reading
 * takes over.
 */
#include "core/history/light_handle.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/history/light_view.hpp"

namespace ostrel::history {
// This is the value a handle points to when it refers to nothing.
const PdfValue LightHandle::kNullValue;

// Looks up an indirect handle's definition in the current view. If there is none, the handle keeps
// its prior value. resolved_ is set either way, so the lookup happens only once.
void LightHandle::resolve() const {
    // A definition read stays until the view moves on: handles do not outlive that.
    if (const LightObject* object = isIndirect() ? view_->find(og_) : nullptr) {
        value_ = &object->value;
        stream_ = object->data.has_value();
    }
    resolved_ = true;
}

// Uses the same type names as the library; references and any other codes are reported as "null".
std::string LightHandle::getTypeName() const {
    switch (getTypeCode()) {
        case ::ot_boolean:
            return "boolean";
        case ::ot_integer:
            return "integer";
        case ::ot_real:
            return "real";
        case ::ot_string:
            return "string";
        case ::ot_name:
            return "name";
        case ::ot_array:
            return "array";
        case ::ot_dictionary:
            return "dictionary";
        case ::ot_stream:
            return "stream";
        default:
            return "null";
    }
}

// Only bytes 0x20 to 0x7E pass. A tab or a UTF-16 string makes the view record a decline, and then
// an exception is thrown.
std::string LightHandle::getUTF8Value() const {
    const std::string_view text = resolved().value->text();
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
        if (view_) view_->decline("text that is not plain ASCII");
        throw std::runtime_error("text that is not plain ASCII");
    }
    return std::string(text);
}

std::vector<LightHandle> LightHandle::getArrayAsVector() const {
    std::vector<LightHandle> items;
    const Resolved r = resolved();
    // A stream or a non-array gives an empty vector rather than an error.
    if (r.stream || r.value->kind != PdfKind::array) return items;
    for (const PdfValue& item : r.value->items()) items.emplace_back(view_, &item, false);
    return items;
}

LightHandle LightHandle::getDict() const {
    const Resolved r = resolved();
    // Only a stream has a dictionary, which is held as its value; any other object gives an empty
    // handle.
    if (!r.stream) return {};
    return LightHandle(view_, r.value, false);
}

LightHandle LightHandle::getKey(std::string_view key) const {
    const Resolved r = resolved();
    // A stream, a non-dictionary or a missing key gives an empty handle.
    if (r.stream || r.value->kind != PdfKind::dictionary) return {};
    const PdfValue* value = r.value->find(key);
    return value ? LightHandle(view_, value, false) : LightHandle();
}

std::vector<std::string> LightHandle::getKeys() const {
    std::vector<std::string> keys;
    const Resolved r = resolved();
    if (r.stream || r.value->kind != PdfKind::dictionary) return keys;
    for (const auto& [key, value] : r.value->entries()) {
        // Keys whose values report null are left out, as they are in equal below.
        if (!LightHandle(view_, &value, false).isNull()) keys.emplace_back(key);
    }
    return keys;
}

bool same_value(const LightHandle& a, const LightHandle& b) {
    // References are compared by identity: one indirect and one direct never match, even when the
    // direct one has the same content.
    if (a.isIndirect() || b.isIndirect()) return a.isIndirect() == b.isIndirect() && a.og_ == b.og_;
    return same_content(a, b);
}

bool same_content(const LightHandle& a, const LightHandle& b) {
    const LightHandle::Resolved first = a.resolved();
    const LightHandle::Resolved second = b.resolved();
    // Only the stream flag and the values are compared, so two streams with equal dictionaries
    // match here whatever their data.
    return first.stream == second.stream && a.equal(*first.value, *second.value);
}

// As the library unparses them, a dictionary's entries whose values are null
// are left out.
bool LightHandle::equal(const PdfValue& a, const PdfValue& b) const {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case PdfKind::null:
            return true;
        case PdfKind::boolean:
            return a.truth == b.truth;
        case PdfKind::integer:
            return a.integer == b.integer;
        case PdfKind::real:
        case PdfKind::string:
        case PdfKind::name:
            // Reals are compared by their text, so 1.0 and 1.00 differ.
            return a.text() == b.text();
        case PdfKind::reference:
            return a.integer == b.integer && a.generation == b.generation;
        case PdfKind::array:
            // Arrays match only when they have the same length and every element matches in order.
            return std::equal(a.items().begin(), a.items().end(), b.items().begin(),
                              b.items().end(),
                              [&](const PdfValue& x, const PdfValue& y) { return equal(x, y); });
        case PdfKind::dictionary:
            break;
    }
    // Walks both dictionaries in stored order, skipping null-valued entries, so {/A 1 /B null}
    // equals {/A 1}.
    auto shown = [&](const auto& entry) {
        return !LightHandle(view_, &entry.value, false).isNull();
    };
    const std::span<const PdfEntry> first = a.entries();
    const std::span<const PdfEntry> second = b.entries();
    auto x = first.begin();
    auto y = second.begin();
    while (true) {
        while (x != first.end() && !shown(*x)) ++x;
        while (y != second.end() && !shown(*y)) ++y;
        // When either side runs out, they are equal only if both do; one extra shown entry makes
        // them differ.
        if (x == first.end() || y == second.end()) return x == first.end() && y == second.end();
        if (x->key != y->key || !equal(x->value, y->value)) return false;
        ++x;
        ++y;
    }
}

}  // namespace ostrel::history
