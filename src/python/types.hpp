// The module's classes. Each type object is made once per process and kept.
#pragma once

#include "python/py_ref.hpp"

#include <vector>

#include "core/manifest.hpp"
#include "core/model.hpp"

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
inline PyTypeObject* type_from_spec(PyTypeObject*& slot, PyType_Spec& spec) {
    if (!slot) slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return slot;
}

// Raises TypeError "No constructor defined for {name}".
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*);

}  // namespace ostrel::python
