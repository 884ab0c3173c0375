// The module's classes. Each type object is made once per process and kept.
#pragma once

#include "python/py_ref.hpp"

#include <memory>
#include <vector>

#include "core/model.hpp"
#include "core/rewrite/manifest.hpp"
#include "python/access_flag.hpp"

namespace ostrel::python {

// Borrowed references to the type objects, made on first use; null with an
// exception set if making one failed.
PyTypeObject* document_type();
PyTypeObject* object_ref_type();
PyTypeObject* manifest_type();

// New instances holding the given records.
PyObject* new_document(PdfDocument document);
PyObject* new_object_ref(ObjectRef ref);
PyObject* new_manifest(IntegrityManifest manifest);

// The reference held by a PyObjectRef; false (with TypeError) for anything else.
bool convert(PyObject* object, ObjectRef& ref);

// Makes the type on first call (under the interpreter lock) and keeps it; a
// failed attempt leaves `slot` null, so the next call tries again.
// The classes belong to no module of ours: their specs name them
// "builtins.<Name>", so Python reports their module as builtins.
inline PyTypeObject* type_from_spec(PyTypeObject*& slot, PyType_Spec& type_spec) {
    if (!slot) slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    return slot;
}

// The layout of every instance: the record it holds and its access flag.
template <class Record>
struct Instance {
    PyObject_HEAD AccessFlag access;
    Record* record;  // owned

    static Instance* of(PyObject* self) { return reinterpret_cast<Instance*>(self); }

    // A new instance of `type` holding `value`; null with an exception set on failure.
    static PyObject* create(PyTypeObject* type, Record value) {
        if (!type) return nullptr;
        auto owned = std::make_unique<Record>(std::move(value));
        PyObject* self = type->tp_alloc(type, 0);
        if (!self) return nullptr;
        new (&of(self)->access) AccessFlag();
        of(self)->record = owned.release();
        return self;
    }

    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        delete of(self)->record;
        of(self)->access.~AccessFlag();
        type->tp_free(self);
        Py_DECREF(type);  // instances of heap types hold their type
    }
};

// Raises TypeError "No constructor defined for {name}".
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*);

}  // namespace ostrel::python
