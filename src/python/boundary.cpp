#include "python/boundary.hpp"

#include <string>

namespace ostrel::python {
namespace {

constexpr const char* kGenericInternalFailure = "internal failure in ostrel_core";

// Made on first use and kept for the life of the process.
PyObject* internal_failure_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "ostrel_core.InternalFailure",
        "A fault inside ostrel_core that has no failure value of its own.", PyExc_BaseException, nullptr);
    return type;
}

}  // namespace

void raise_failure(const Error& error) { PyErr_SetString(PyExc_RuntimeError, error.message().c_str()); }

void raise_internal_failure(std::string_view text) {
    PyObject* type = internal_failure_type();
    if (!type) return;  // creating the type failed and set its own exception
    std::string message = text.empty() ? kGenericInternalFailure : std::string(text);
    PyErr_SetString(type, message.c_str());
}

}  // namespace ostrel::python
