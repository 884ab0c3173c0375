// Initialisation of ostrel._ext, the package's native module. The package
// loads it from the file of ostrel_core (see python/ostrel/_native.py).
#include <cstdint>
#include <utility>

#include "python/boundary.hpp"
#include "python/extension_parts.hpp"
#include "python/single_interpreter.hpp"

namespace ostrel::python {
namespace {

// The all-null entry at the end is the sentinel CPython reads as the end of the method table.
PyMethodDef methods[] = {
    run_shell_method(),
    triage_start_method(),
    triage_take_method(),
    triage_stop_method(),
    triage_walk_method(),
    history_json_method(),
    open_function(),
    save_function(),
    select_function(),
    records_function(),
    {nullptr, nullptr, 0, nullptr},
};

// Size 0 with no slots or hooks: the module keeps no per-module state.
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

// The package's exception classes, which its entry points raise.
bool add_error_types(PyObject* module) {
    // Each pair names the module attribute and the error kind whose class package_error_type hands
    // back for it.
    for (auto [name, kind] :
         {std::pair{"Error", ErrorKind::other}, std::pair{"NotAPdfError", ErrorKind::not_a_pdf},
          std::pair{"SourceChangedError", ErrorKind::source_changed},
          std::pair{"UnknownStrategyError", ErrorKind::unknown_strategy}}) {
        PyObject* type = package_error_type(kind);
        // PyModule_AddObjectRef adds its own reference to the class; the loop stops with false at
        // the first class that cannot be fetched or added.
        if (!type || PyModule_AddObjectRef(module, name, type) < 0) return false;
    }
    return true;
}

}  // namespace
}  // namespace ostrel::python

// Module creation is handed to module_of_this_process with the module's name and a function that
// builds it; the built module gets its method table and then its exception classes.
PyMODINIT_FUNC PyInit__ext() {
    using namespace ostrel::python;
    return guarded([] {
        return module_of_this_process("ostrel._ext", []() -> PyObject* {
            PyRef created = PyRef::steal(PyModule_Create(&module_definition));
            // If creation or adding a class fails, `created` drops the new module on the way out
            // and the null result reports the failure to the import.
            if (!created || !add_error_types(created.get())) return nullptr;
            return created.release();
        });
    });
}
