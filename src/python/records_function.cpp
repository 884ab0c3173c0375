// _ext.records(document): every revision of a document with its definitions,
// read from the scan's records in one call.
//
// A revision is the tuple (index, start_offset, end_offset, label,
// annotation_objects, content_objects, structural_objects, action_counts,
// kind_counts, trailer, definitions): counts are dicts in the scan's order,
// the trailer a dict of its facts (a reference as a (number, generation)
// pair), and each definition the tuple (number, generation, offset,
// body_offset, body_size, action, kind, tags, type_name, subtype_name).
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

    PyObject* action(ChangeAction value) {
        PyRef& slot = actions_[static_cast<std::size_t>(value)];
        if (!slot) slot = PyRef::steal(text(to_text(value)));
        return Py_XNewRef(slot.get());
    }

    // Definitions of one class tend to follow each other: the last tuple is reused.
    PyObject* tags(const ObjectOccurrence& occurrence) {
        if (!last_tags_ || occurrence.fixed_tags != last_fixed_ ||
            occurrence.type_name != last_type_ || occurrence.subtype_name != last_subtype_) {
            std::vector<std::string> names = occurrence.tags();
            PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
            if (!tuple) return nullptr;
            for (std::size_t i = 0; i < names.size(); ++i) {
                PyObject* name = text(names[i]);
                if (!name) return nullptr;
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
            }
            last_tags_ = std::move(tuple);
            last_fixed_ = occurrence.fixed_tags;
            last_type_ = occurrence.type_name;
            last_subtype_ = occurrence.subtype_name;
        }
        return Py_NewRef(last_tags_.get());
    }

  private:
    std::unordered_map<SharedText, PyRef> texts_;
    std::array<PyRef, 3> actions_;
    PyRef last_tags_;
    TagSet last_fixed_;
    SharedText last_type_ = nullptr;
    SharedText last_subtype_ = nullptr;
};

PyObject* definition_record(const ObjectOccurrence& occurrence, SharedObjects& shared) {
    PyObject* action = shared.action(occurrence.action);
    PyObject* kind = shared.text_of(occurrence.kind);
    PyObject* tags = shared.tags(occurrence);
    PyObject* type_name = shared.text_of(occurrence.type_name);
    PyObject* subtype_name = shared.text_of(occurrence.subtype_name);
    // "N" hands each reference over, also when building fails.
    return Py_BuildValue("(KKKKKNNNNN)", static_cast<unsigned long long>(occurrence.obj_num),
                         static_cast<unsigned long long>(occurrence.gen_num),
                         static_cast<unsigned long long>(occurrence.offset),
                         static_cast<unsigned long long>(occurrence.body_offset),
                         static_cast<unsigned long long>(occurrence.body_size), action, kind, tags,
                         type_name, subtype_name);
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
        PyObject* item = definition_record(definitions[i], shared);
        if (!item) return nullptr;
        PyTuple_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    const RevisionAssessment& assessment = revision.assessment();
    PyObject* label = text(to_text(assessment.label));
    PyObject* action_counts = count_dict(revision.action_counts());
    PyObject* kind_counts = count_dict(revision.kind_counts());
    PyObject* trailer = trailer_dict(revision.trailer());
    return Py_BuildValue("(KKKNKKKNNNN)", static_cast<unsigned long long>(revision.index),
                         static_cast<unsigned long long>(revision.start_offset),
                         static_cast<unsigned long long>(revision.end_offset), label,
                         static_cast<unsigned long long>(assessment.annotation_objects),
                         static_cast<unsigned long long>(assessment.content_objects),
                         static_cast<unsigned long long>(assessment.structural_objects),
                         action_counts, kind_counts, trailer, list.release());
}

PyObject* records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        PdfDocument document;
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !document_snapshot(bound[0], "document", document)) {
            return nullptr;
        }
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
