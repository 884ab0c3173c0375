// history_json(path): an awaitable of the history document's JSON text. The
// package parses it, so that Python gets plain dicts and lists equal to what
// `ostrel history --json` prints.
#include <array>
#include <memory>
#include <string>

#include "cli/shell/history/history_json_text.hpp"
#include "core/history/history.hpp"
#include "python/arguments.hpp"
#include "python/awaitable.hpp"
#include "python/boundary.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 1> kNames = {"path"};
constexpr Parameters kParameters{"history_json()", kNames};

// The document's text, written on the worker thread as the shell writes it.
Result<std::string> history_text(const std::string& path, std::stop_token stop) {
    Result<history::History> history = history::read_history(path, stop);
    if (!history) return std::move(history).error();
    std::string text;
    cli::write_history_json(*history, text);
    return text;
}

PyObject* history_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        std::string path;
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !convert_argument(bound[0], "path", path)) {
            return nullptr;
        }
        return start_awaitable([path](std::stop_token stop) -> Delivery {
            auto text = std::make_shared<Result<std::string>>(history_text(path, stop));
            return [text]() -> PyObject* {
                if (!*text) {
                    raise_failure(text->error());
                    return nullptr;
                }
                return PyUnicode_FromStringAndSize(text->value().data(),
                                                   static_cast<Py_ssize_t>(text->value().size()));
            };
        });
    });
}

}  // namespace

PyMethodDef history_json_method() {
    return {"history_json",
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(history_json)),
            METH_FASTCALL | METH_KEYWORDS,
            "history_json(path)\n--\n\n"
            "Awaitable of the JSON text of the file's structural history (ostrel-history/1)."};
}

}  // namespace ostrel::python
