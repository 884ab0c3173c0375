// Initialisation of ostrel._ext, the package's native module. The package
// loads it from the file of ostrel_core (see python/ostrel/_native.py).
#include <cstdint>

#include "python/boundary.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

PyMethodDef methods[] = {
    run_shell_method(),
    triage_start_method(),
    triage_take_method(),
    triage_stop_method(),
    triage_walk_method(),
    history_json_method(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "ostrel._ext",
    kExtensionDoc,
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ostrel::python

PyMODINIT_FUNC PyInit__ext() {
    using namespace ostrel::python;
    return guarded([]() -> PyObject* {
        // Like ostrel_core, it shares process-wide state: one interpreter only.
        static std::int64_t home_interpreter = -1;
        static PyObject* module = nullptr;
        std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (home_interpreter != -1 && current != home_interpreter) {
            PyErr_SetString(PyExc_ImportError, "ostrel._ext does not support sub-interpreters");
            return nullptr;
        }
        if (!module) {
            module = PyModule_Create(&module_definition);
            if (!module) return nullptr;
            home_interpreter = current;
        }
        return Py_NewRef(module);
    });
}
