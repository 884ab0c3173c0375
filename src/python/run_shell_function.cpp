// run_shell(args, capture): the `ostrel` shell command, run inside this process.
#include <array>
#include <string>
#include <vector>

#include "cli/shell.hpp"
#include "python/arguments.hpp"
#include "python/boundary.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 2> kNames = {"args", "capture"};
constexpr Parameters kParameters{"run_shell()", kNames};

// Captured text as str; bytes that are not UTF-8 (a path, say) survive as surrogates.
PyObject* text_of(const cli::StringOutputSink& sink) {
    std::string text = sink.text();
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                "surrogateescape");
}

PyObject* run_shell(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound)) return nullptr;
        std::vector<std::string> argv;
        auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
        if (!convert_sequence(bound[0], argv, as_text)) {
            name_argument("args");
            return nullptr;
        }
        bool capture = false;
        if (!convert_argument(bound[1], "capture", capture)) return nullptr;
        if (!capture) {
            cli::FdOutputSink out(1), err(2);
            const cli::ExitStatus status = cli::run_shell(argv, out, err);
            return Py_BuildValue("(iOO)", static_cast<int>(status), Py_None, Py_None);
        }
        cli::StringOutputSink out, err;
        const cli::ExitStatus status = cli::run_shell(argv, out, err);
        PyRef out_text = PyRef::steal(text_of(out));
        PyRef err_text = PyRef::steal(text_of(err));
        if (!out_text || !err_text) return nullptr;
        return Py_BuildValue("(iOO)", static_cast<int>(status), out_text.get(), err_text.get());
    });
}

}  // namespace

PyMethodDef run_shell_method() {
    return {"run_shell", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_shell)),
            METH_FASTCALL | METH_KEYWORDS,
            "run_shell(args, capture)\n--\n\n"
            "Runs the ostrel shell command (args[0] is the program name); returns\n"
            "(status, out, err), the texts only when captured, else None."};
}

}  // namespace ostrel::python
