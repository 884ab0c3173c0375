// A module made once per process and handed out again on every import.
#pragma once

#include "python/py_ref.hpp"

#include <cstdint>

namespace ostrel::python {

// The module that `create` makes (a new reference, or null with an exception
// set), made on the first call and returned again afterwards. The modules keep
// process-wide state, so they may live in one interpreter only: a call from
// another interpreter raises ImportError. Each `Create` type keeps its own module.
template <class Create>
PyObject* module_of_this_process(const char* name, Create create) {
    static std::int64_t home_interpreter = -1;
    static PyObject* module = nullptr;
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (home_interpreter != -1 && current != home_interpreter) {
        PyErr_Format(PyExc_ImportError, "%s does not support sub-interpreters", name);
        return nullptr;
    }
    if (!module) {
        module = create();
        if (!module) return nullptr;
        home_interpreter = current;
    }
    return Py_NewRef(module);
}

}  // namespace ostrel::python
