// Where failures become Python exceptions. Every entry point of the module
// runs its body through `guarded`, so no C++ exception ever reaches Python.
#pragma once

#include "python/py_ref.hpp"

#include <exception>
#include <new>
#include <string_view>

#include "core/error.hpp"

namespace ostrel::python {

// Raises RuntimeError carrying the failure's outermost message alone.
void raise_failure(const Error& error);
void raise_failure(std::string_view message);
// The same, with `os_error` (an operating-system error) attached as its
// __cause__: the OSError subclass for its errno (FileNotFoundError,
// PermissionError, ...) with `errno`, `strerror` and `filename`.
void raise_failure(std::string_view message, const Error& os_error);

// A new OSError of the subclass for `os_error`'s errno, with its text and
// path; null with an exception set if it cannot be made.
PyObject* new_os_error(const Error& os_error);

// The exception classes of the ostrel package, made on first use and kept:
// ostrel.Error (an Exception), and under it one class per kind of failure
// (ostrel.NotAPdfError, ostrel.SourceChangedError, ostrel.UnknownStrategyError,
// the last also a ValueError). Borrowed; null with an exception set on failure.
PyObject* package_error_type(ErrorKind kind);

// What the package's own entry points raise for a failure: the class of its
// kind when it has one; else, for an operating-system failure, the OSError
// subclass Python picks for its errno (FileNotFoundError, PermissionError,
// ...) with the system's text and the path it named as `filename`; else
// ostrel.Error. The message is the failure's outermost one.
void raise_package_failure(const Error& error);

// Raises the module's internal-failure exception (derived from BaseException,
// so `except Exception` does not swallow it) with `text`, or a generic text.
void raise_internal_failure(std::string_view text);

// Runs `body`, which returns a new reference or null with an exception set;
// turns any C++ exception escaping it into the internal-failure exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_failure(e.what());
    } catch (...) {
        raise_internal_failure({});
    }
    return nullptr;
}

}  // namespace ostrel::python
