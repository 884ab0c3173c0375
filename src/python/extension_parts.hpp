// The entry points of ostrel._ext, the package's own native module.
//
// ostrel_core keeps exactly its specified surface. What the ostrel package
// needs beyond it lives in a second module defined in the same shared
// library, so that both share one engine and one worker pool. Each entry
// point is defined in a unit of its own and listed in extension_module.cpp.
#pragma once

#include "python/py_ref.hpp"

namespace ostrel::python {

// The module's docstring names what the package does with it.
inline constexpr const char* kExtensionDoc =
    "Native entry points of the ostrel package (not a public interface).";

PyMethodDef run_shell_method();
PyMethodDef history_json_method();

// ostrel.triage and ostrel.dask (triage_function.cpp).
PyMethodDef triage_start_method();
PyMethodDef triage_take_method();
PyMethodDef triage_stop_method();
PyMethodDef triage_walk_method();

}  // namespace ostrel::python
