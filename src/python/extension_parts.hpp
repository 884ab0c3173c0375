// The entry points of ostrel._ext, the package's own native module.
//
// ostrel_core keeps exactly its fixed surface. What the ostrel package
// needs beyond it lives in a second module defined in the same shared
// library, so that both share one engine and one worker pool. Each entry
// point is defined in a unit of its own and listed in extension_module.cpp.
// Their failures are the package's exceptions (raise_package_failure).
#pragma once

#include "python/py_ref.hpp"

#include <string>

#include "core/error.hpp"
#include "core/model.hpp"
#include "python/awaitable.hpp"
#include "python/boundary.hpp"

namespace ostrel::python {

// The module's docstring names what the package does with it.
inline constexpr const char* kExtensionDoc =
    "Native entry points of the ostrel package (not a public interface).";

PyMethodDef run_shell_method();
PyMethodDef history_json_method();
PyMethodDef open_function();
PyMethodDef save_function();
PyMethodDef select_function();
PyMethodDef records_function();

// A path given as str, bytes or os.PathLike, as the bytes the system takes
// (the file system encoding). Raises TypeError or ValueError (a NUL byte) and
// returns false when it is none of them.
bool convert_path(PyObject* object, const char* name, std::string& path);

// The record of `object`, an ostrel_core.PdfDocument, as it is now: a
// snapshot sharing its occurrences. TypeError naming `name` for anything else.
bool document_snapshot(PyObject* object, const char* name, PdfDocument& snapshot);

// A fast-call function as the method table stores it.
template <auto Function>
PyCFunction fastcall_function() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

// ostrel.triage and ostrel.dask (triage_function.cpp).
PyMethodDef triage_start_method();
PyMethodDef triage_take_method();
PyMethodDef triage_stop_method();
PyMethodDef triage_walk_method();

}  // namespace ostrel::python
