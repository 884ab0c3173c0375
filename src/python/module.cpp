// Initialisation of the extension module ostrel_core.
#include "python/boundary.hpp"
#include "python/module_parts.hpp"
#include "python/single_interpreter.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

PyMethodDef methods[] = {run_cli_method(), {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_definition = {
    // No per-module state (size 0, not -1): CPython then calls the
    // initialisation again on a re-import, which hands back the same module.
    PyModuleDef_HEAD_INIT, "ostrel_core", "", 0, methods, nullptr, nullptr, nullptr, nullptr,
};

bool list_in_all(PyObject* all, const char* name) {
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    return text && PyList_Append(all, text.get()) == 0;
}

PyObject* create_module() {
    PyRef module = PyRef::steal(PyModule_Create(&module_definition));
    if (!module) return nullptr;
    PyRef all = PyRef::steal(PyList_New(0));
    if (!all) return nullptr;
    // run_cli is in the method table, so the module already holds it.
    if (!list_in_all(all.get(), "run_cli")) return nullptr;
    for (auto [name, type] :
         {std::pair{"PdfDocument", document_type()}, std::pair{"PyObjectRef", object_ref_type()}}) {
        if (!type ||
            PyModule_AddObjectRef(module.get(), name, reinterpret_cast<PyObject*>(type)) < 0 ||
            !list_in_all(all.get(), name)) {
            return nullptr;
        }
    }
    if (PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
    return module.release();
}

}  // namespace
}  // namespace ostrel::python

PyMODINIT_FUNC PyInit_ostrel_core() {
    using namespace ostrel::python;
    return guarded([] { return module_of_this_process("ostrel_core", create_module); });
}
