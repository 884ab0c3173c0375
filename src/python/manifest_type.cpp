// PyIntegrityManifest: what a save wrote, read-only.
#include "python/access_flag.hpp"
#include "python/boundary.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

using ManifestObject = Instance<IntegrityManifest>;

// The signature is read only while SharedAccess holds the manifest's access flag; if the access
// cannot be taken, null is returned.
PyObject* global_signature(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(ManifestObject::of(self)->access);
        if (!access) return nullptr;
        const std::string& text = ManifestObject::of(self)->record->global_signature;
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// A new dict on every read: changing it leaves the manifest as it is.
PyObject* object_hashes(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(ManifestObject::of(self)->access);
        if (!access) return nullptr;
        PyRef hashes = PyRef::steal(PyDict_New());
        if (!hashes) return nullptr;
        // Each entry maps an object row number, as int, to its digest written out as text.
        for (const auto& [row, digest] : ManifestObject::of(self)->record->object_hashes) {
            PyRef key = PyRef::steal(PyLong_FromUnsignedLongLong(row));
            // The buffer holds the longest digest text; write returns how many characters it
            // filled.
            char text[DigestText::kLongestText];
            const std::size_t length = digest.write(text);
            PyRef value =
                PyRef::steal(PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(length)));
            // Any failed allocation or insertion returns null, and `hashes` then releases the
            // partly filled dict, so no partial mapping reaches Python.
            if (!key || !value || PyDict_SetItem(hashes.get(), key.get(), value.get()) < 0)
                return nullptr;
        }
        return hashes.release();
    });
}

PyGetSetDef getters[] = {
    {"global_signature", global_signature, nullptr, nullptr, nullptr},
    {"object_hashes", object_hashes, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With refuse_construction as tp_new, Python code cannot call the type; instances come only from
// new_manifest.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ManifestObject::dealloc)},
    {Py_tp_getset, getters},
    {0, nullptr},
};

PyType_Spec type_spec = {"builtins.PyIntegrityManifest", sizeof(ManifestObject), 0,
                         Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyTypeObject* manifest_type() {
    // The type pointer is a function-local static, the one slot type_from_spec receives on every
    // call.
    static PyTypeObject* type = nullptr;
    return type_from_spec(type, type_spec);
}

PyObject* new_manifest(IntegrityManifest manifest) {
    // The manifest is moved into the new instance.
    return ManifestObject::create(manifest_type(), std::move(manifest));
}

}  // namespace ostrel::python
