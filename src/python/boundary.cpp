#include "python/boundary.hpp"

#include <string>

namespace ostrel::python {
namespace {

constexpr const char* kGenericInternalFailure = "internal failure in ostrel_core";

// Made on first use and kept for the life of the process.
PyObject* internal_failure_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "ostrel_core.InternalFailure",
        "A fault inside ostrel_core that has no failure value of its own.", PyExc_BaseException,
        nullptr);
    return type;
}

}  // namespace

namespace {

// The text is passed with its size: a message may quote user input holding a NUL byte.
void raise_text(PyObject* type, std::string_view text) {
    PyRef message = PyRef::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (message) PyErr_SetObject(type, message.get());
}

}  // namespace

void raise_failure(const Error& error) { raise_failure(error.message()); }

void raise_failure(std::string_view message) { raise_text(PyExc_RuntimeError, message); }

PyObject* new_os_error(const Error& os_error) {
    const std::string& text = os_error.message();
    PyRef reason = PyRef::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!reason) return nullptr;
    // OSError(errno, strerror, filename) makes the subclass that errno stands for.
    if (os_error.path().empty()) {
        return PyObject_CallFunction(PyExc_OSError, "iO", os_error.os_code(), reason.get());
    }
    const std::string& path = os_error.path();
    PyRef filename = PyRef::steal(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!filename) return nullptr;
    return PyObject_CallFunction(PyExc_OSError, "iOO", os_error.os_code(), reason.get(),
                                 filename.get());
}

void raise_failure(std::string_view message, const Error& os_error) {
    PyRef cause = PyRef::steal(new_os_error(os_error));
    if (!cause) return;
    raise_failure(message);
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    PyException_SetCause(raised, cause.release());  // steals the cause
    PyErr_SetRaisedException(raised);
}

void raise_internal_failure(std::string_view text) {
    PyObject* type = internal_failure_type();
    if (!type) return;  // creating the type failed and set its own exception
    raise_text(type, text.empty() ? std::string_view(kGenericInternalFailure) : text);
}

}  // namespace ostrel::python
