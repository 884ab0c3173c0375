// run_cli(args): the ostrel command line, run inside this process.
#include <array>

#include "cli/command_line/run_cli.hpp"
#include "python/arguments.hpp"
#include "python/boundary.hpp"
#include "python/module_parts.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 1> kNames = {"args"};
constexpr Parameters kParameters{"run_cli()", kNames};

// Each item of args must convert to a string; the whole list is converted before the command runs.
PyObject* run_cli(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound)) return nullptr;
        std::vector<std::string> argv;
        auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
        if (!convert_sequence(bound[0], argv, as_text)) {
            // A failed conversion of any item is reported against the parameter "args".
            name_argument("args");
            return nullptr;
        }
        // The command runs to completion here, holding the interpreter lock.
        cli::FdOutputSink out(1, cli::buffering_for(1));
        cli::CliOutcome outcome = cli::run_cli(argv, out);
        // Each outcome kind becomes a Python result: success gives None; failure raises the
        // package failure, with the OS error code when there is one; internal failure raises an
        // internal failure; running out of memory raises MemoryError with the message.
        switch (outcome.kind) {
            case cli::CliOutcome::Kind::success:
                Py_RETURN_NONE;
            case cli::CliOutcome::Kind::failure:
                if (outcome.os_error) {
                    raise_failure(outcome.message, *outcome.os_error);
                } else {
                    raise_failure(outcome.message);
                }
                break;
            case cli::CliOutcome::Kind::internal_failure:
                raise_internal_failure(outcome.message);
                break;
            case cli::CliOutcome::Kind::out_of_memory:
                PyErr_SetString(PyExc_MemoryError, outcome.message.c_str());
                break;
        }
        // Every case but success leaves here with an exception set.
        return nullptr;
    });
}

}  // namespace

PyMethodDef run_cli_method() {
    // The double cast through void (*)() stores the fast-call function under the PyCFunction type
    // the method table holds.
    return {"run_cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_cli)),
            METH_FASTCALL | METH_KEYWORDS, "run_cli(args)\n--\n\nRuns the ostrel command line."};
}

}  // namespace ostrel::python
