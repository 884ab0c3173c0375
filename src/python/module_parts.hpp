// The pieces the module initialisation puts together.
#pragma once

#include "python/py_ref.hpp"

namespace ostrel::python {

PyMethodDef run_cli_method();

}  // namespace ostrel::python
