// _ext.records(document): every revision of a document with its definitions,
// read from the scan's records in one call.
//
// A revision is the tuple (index, start_offset, end_offset, label,
// annotation_objects, content_objects, structural_objects, action_counts,
// kind_counts, trailer, definitions): counts are dicts in the scan's order,
// the trailer a dict of its facts (a reference as a (number, generation)
// pair), and each definition the tuple (number, generation, revision index,
// action, kind, tags, offset, body_offset, body_size, type_name,
// subtype_name), the fields of the package's ObjectRecord in their order.
#include <array>
#include <unordered_map>

#include "python/arguments.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 1> kNames = {"document"};
constexpr Parameters kParameters{"records()", kNames};

PyObject* text(std::string_view value) {
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

// Definitions share few distinct texts and tag lists: each becomes one Python
// object, referenced by every definition that has it.
class SharedObjects {
  public:
    // A new reference to the str of `value`, or None for null.
    PyObject* text_of(SharedText value) {
        if (value == nullptr) return Py_NewRef(Py_None);
        PyRef& slot = texts_[value];
        if (!slot) slot = PyRef::steal(text(*value));
        return Py_XNewRef(slot.get());
    }

    // A new reference to the label of the definition's kind.
    PyObject* kind(const ObjectOccurrence& occurrence) {
        if (occurrence.kind == ObjectKind::unlisted) return text_of(occurrence.unlisted_kind);
        PyRef& slot = kinds_[occurrence.kind];
        if (!slot) slot = PyRef::steal(text(to_text(occurrence.kind)));
        return Py_XNewRef(slot.get());
    }

    PyObject* action(ChangeAction value) {
        PyRef& slot = actions_[static_cast<std::size_t>(value)];
        if (!slot) slot = PyRef::steal(text(to_text(value)));
        return Py_XNewRef(slot.get());
    }

    // A new reference to the tuple of the definition's tags.
    PyObject* tags(const ObjectOccurrence& occurrence) {
        PyRef& slot = tags_[TagsKey{occurrence.fixed_tags.bits(), occurrence.type_name,
                                    occurrence.subtype_name}];
        if (!slot) slot = PyRef::steal(tag_tuple(occurrence));
        return Py_XNewRef(slot.get());
    }

  private:
    // The tags of a definition follow from these three alone.
    struct TagsKey {
        std::uint16_t fixed;
        SharedText type_name, subtype_name;
        friend bool operator==(const TagsKey&, const TagsKey&) = default;
    };
    struct TagsKeyHash {
        std::size_t operator()(const TagsKey& key) const noexcept {
            const std::hash<const void*> hash;
            return (hash(key.type_name) * 31 + hash(key.subtype_name)) * 131 + key.fixed;
        }
    };

    static PyObject* tag_tuple(const ObjectOccurrence& occurrence) {
        std::vector<std::string> names = occurrence.tags();
        PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
        if (!tuple) return nullptr;
        for (std::size_t i = 0; i < names.size(); ++i) {
            PyObject* name = text(names[i]);
            if (!name) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
        }
        return tuple.release();
    }

    std::unordered_map<SharedText, PyRef> texts_;
    std::unordered_map<ObjectKind, PyRef> kinds_;
    std::array<PyRef, 3> actions_;
    std::unordered_map<TagsKey, PyRef, TagsKeyHash> tags_;
};

// A tuple of `items`, new references each (null ones make it fail); null
// with an exception set on failure.
template <std::size_t N>
PyObject* tuple_of(std::array<PyObject*, N> items) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
    for (std::size_t i = 0; i < N; ++i) {
        if (!tuple || !items[i]) {
            for (std::size_t j = i; j < N; ++j) Py_XDECREF(items[j]);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i]);
    }
    return tuple.release();
}

PyObject* number(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* definition_record(const ObjectOccurrence& occurrence, std::uint64_t revision,
                            SharedObjects& shared) {
    return tuple_of<11>(
        {number(occurrence.obj_num), number(occurrence.gen_num), number(revision),
         shared.action(occurrence.action), shared.kind(occurrence), shared.tags(occurrence),
         number(occurrence.offset), number(occurrence.body_offset), number(occurrence.body_size),
         shared.text_of(occurrence.type_name), shared.text_of(occurrence.subtype_name)});
}

PyObject* count_dict(const CountMap& counts) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [label, n] : counts) {
        PyRef key = PyRef::steal(text(label));
        PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(n));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    return dict.release();
}

PyObject* trailer_value(const TrailerValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return PyBool_FromLong(*flag);
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value))
        return PyLong_FromLongLong(*number);
    const ObjectRef& id = std::get<TrailerReference>(value).id;
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(id.obj_num),
                         static_cast<unsigned long long>(id.gen_num));
}

PyObject* trailer_dict(const TrailerInfo& trailer) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : trailer) {
        PyRef item = PyRef::steal(trailer_value(value));
        if (!item || PyDict_SetItemString(dict.get(), key.c_str(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* revision_record(const PdfDocument& document, const Revision& revision,
                          SharedObjects& shared) {
    std::span<const ObjectOccurrence> definitions = document.definitions_in(revision);
    PyRef list = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(definitions.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        PyObject* item = definition_record(definitions[i], revision.index, shared);
        if (!item) return nullptr;
        PyTuple_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    const RevisionAssessment& assessment = revision.assessment();
    return tuple_of<11>({number(revision.index), number(revision.start_offset),
                         number(revision.end_offset), text(to_text(assessment.label)),
                         number(assessment.annotation_objects), number(assessment.content_objects),
                         number(assessment.structural_objects),
                         count_dict(revision.action_counts()), count_dict(revision.kind_counts()),
                         trailer_dict(revision.trailer()), list.release()});
}

PyObject* records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        PdfDocument document;
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !document_snapshot(bound[0], "document", document)) {
            return nullptr;
        }
        // Hundreds of thousands of new tuples, none part of a cycle: a
        // collection started by their allocation would only slow the call.
        const bool collecting = PyGC_Disable() != 0;
        struct Restore {
            bool collecting;
            ~Restore() {
                if (collecting) PyGC_Enable();
            }
        } restore{collecting};
        SharedObjects shared;
        PyRef result =
            PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(document.revisions.size())));
        if (!result) return nullptr;
        for (std::size_t i = 0; i < document.revisions.size(); ++i) {
            PyObject* item = revision_record(document, document.revisions[i], shared);
            if (!item) return nullptr;
            PyTuple_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
        }
        return result.release();
    });
}

}  // namespace

PyMethodDef records_function() {
    return {"records", fastcall_function<records>(), METH_FASTCALL | METH_KEYWORDS,
            "records(document)\n--\n\nEvery revision of document with its definitions, as "
            "tuples."};
}

}  // namespace ostrel::python
