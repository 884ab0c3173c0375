// PyIntegrityManifest: what a save wrote, read-only.
#include "python/access_flag.hpp"
#include "python/boundary.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

struct ManifestObject {
    PyObject_HEAD
    AccessFlag access;
    IntegrityManifest* manifest;  // owned
};

ManifestObject* as_manifest(PyObject* self) { return reinterpret_cast<ManifestObject*>(self); }

PyObject* global_signature(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(as_manifest(self)->access);
        if (!access) return nullptr;
        const std::string& text = as_manifest(self)->manifest->global_signature;
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// A new dict on every read: changing it leaves the manifest as it is.
PyObject* object_hashes(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(as_manifest(self)->access);
        if (!access) return nullptr;
        PyRef hashes = PyRef::steal(PyDict_New());
        if (!hashes) return nullptr;
        for (const auto& [row, digest] : as_manifest(self)->manifest->object_hashes) {
            PyRef key = PyRef::steal(PyLong_FromUnsignedLongLong(row));
            PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(digest.data(), static_cast<Py_ssize_t>(digest.size())));
            if (!key || !value || PyDict_SetItem(hashes.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return hashes.release();
    });
}

void manifest_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_manifest(self)->manifest;
    as_manifest(self)->access.~AccessFlag();
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef getters[] = {
    {"global_signature", global_signature, nullptr, nullptr, nullptr},
    {"object_hashes", object_hashes, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(manifest_dealloc)},
    {Py_tp_getset, getters},
    {0, nullptr},
};

PyType_Spec spec = {"builtins.PyIntegrityManifest", sizeof(ManifestObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyTypeObject* manifest_type() {
    static PyTypeObject* type = nullptr;
    return type_from_spec(type, spec);
}

PyObject* new_manifest(IntegrityManifest manifest) {
    PyTypeObject* type = manifest_type();
    if (!type) return nullptr;
    auto owned = std::make_unique<IntegrityManifest>(std::move(manifest));
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&as_manifest(self)->access) AccessFlag();
    as_manifest(self)->manifest = owned.release();
    return self;
}

}  // namespace ostrel::python
