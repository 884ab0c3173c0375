/*
 * Turns failures from the core into Python exceptions. Each message is decoded as UTF-8 with bad
 * bytes replaced and set on an exception type. The `raise_failure` overloads raise RuntimeError,
 * and one of them chains an OSError built by `new_os_error` as its `__cause__`.
 * `package_error_type` makes ostrel.Error and one subclass per table entry on first use, caching
 * them in function statics. `raise_package_failure` chooses among those classes and OSError.
 */
#include "python/boundary.hpp"

#include <iterator>
#include <string>

namespace ostrel::python {
namespace {

constexpr const char* kGenericInternalFailure = "internal failure in ostrel_core";

// Made on first use and kept for the life of the process.
PyObject* internal_failure_type() {
    // Initialised once and never released. The class derives from BaseException, so handlers for
    // Exception pass it by.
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
    // With "replace" an undecodable byte becomes U+FFFD, so this fails almost only when memory
    // runs out; that error is then the one left pending.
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
        // The errno goes in as a C int. With two arguments, OSError leaves `filename` as None.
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
    // The cause is built before anything is raised. If it cannot be made, its own exception is
    // left pending and no RuntimeError follows.
    PyRef cause = PyRef::steal(new_os_error(os_error));
    if (!cause) return;
    raise_failure(message);
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    // SetCause also sets `__suppress_context__`, so tracebacks show "direct cause".
    PyException_SetCause(raised, cause.release());  // steals the cause
    PyErr_SetRaisedException(raised);
}

namespace {

struct PackageErrorClass {
    ErrorKind kind;
    const char* name;
    const char* doc;
    PyObject* extra_base;  // besides ostrel.Error, or null
};

// Position matters: entry i is cached in slot i of `kinds`.
const PackageErrorClass kPackageErrorClasses[] = {
    {ErrorKind::not_a_pdf, "ostrel.NotAPdfError",
     "The file holds no revision: it has no %%EOF marker, so it is not a PDF.", nullptr},
    {ErrorKind::source_changed, "ostrel.SourceChangedError",
     "The source file changed since it was opened; open it again to work on it.", nullptr},
    {ErrorKind::unknown_strategy, "ostrel.UnknownStrategyError",
     "A selection strategy was named that does not exist.", PyExc_ValueError},
};

PyObject* new_package_error(const PackageErrorClass& entry, PyObject* base) {
    PyRef bases = PyRef::steal(entry.extra_base ? PyTuple_Pack(2, base, entry.extra_base)
                                                : PyTuple_Pack(1, base));
    if (!bases) return nullptr;
    return PyErr_NewExceptionWithDoc(entry.name, entry.doc, bases.get(), nullptr);
}

}  // namespace

PyObject* package_error_type(ErrorKind kind) {
    static PyObject* base = nullptr;
    static PyObject* kinds[std::size(kPackageErrorClasses)] = {};
    if (!base) {
        base = PyErr_NewExceptionWithDoc("ostrel.Error", "Base class of the failures of ostrel.",
                                         PyExc_Exception, nullptr);
        if (!base) return nullptr;
    }
    for (std::size_t i = 0; i < std::size(kPackageErrorClasses); ++i) {
        if (kPackageErrorClasses[i].kind != kind) continue;
        // A class that could not be made leaves its slot null, so the next call tries again. The
        // null return keeps the creation error pending.
        if (!kinds[i]) kinds[i] = new_package_error(kPackageErrorClasses[i], base);
        return kinds[i];
    }
    // Kinds that have no table entry, `other` among them, fall back to ostrel.Error.
    return base;
}

void raise_package_failure(const Error& error) {
    const ErrorKind kind = error.kind();
    // Only an `other` failure that wraps an operating-system error becomes an OSError. The kinds
    // in the table keep their own class even when they carry one.
    if (kind == ErrorKind::other) {
        if (const Error* os_error = error.os_error()) {
            if (PyRef raised = PyRef::steal(new_os_error(*os_error))) {
                // Raising the instance itself keeps its errno, strerror and filename, instead of
                // Python building a fresh one from the type.
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
            }
            return;
        }
    }
    if (PyObject* type = package_error_type(kind)) raise_text(type, error.message());
}

void raise_internal_failure(std::string_view text) {
    PyObject* type = internal_failure_type();
    if (!type) return;  // creating the type failed and set its own exception
    // An empty text, as from a non-standard C++ exception, gets the generic message.
    raise_text(type, text.empty() ? std::string_view(kGenericInternalFailure) : text);
}

}  // namespace ostrel::python
