// _ext.open(path): scans a file into an ostrel_core.PdfDocument, as an awaitable.
#include <array>

#include "core/scan/scanner.hpp"
#include "python/arguments.hpp"
#include "python/extension_parts.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 1> kNames = {"path"};
constexpr Parameters kParameters{"open()", kNames};

PyObject* open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        std::string path;
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !convert_path(bound[0], "path", path)) {
            return nullptr;
        }
        return start_awaitable([path](std::stop_token stop) {
            return deliver_result(
                scan_document(path, stop),
                [](PdfDocument&& d) { return new_document(std::move(d)); }, raise_package_failure);
        });
    });
}

}  // namespace

PyMethodDef open_function() {
    return {"open", fastcall_function<open>(), METH_FASTCALL | METH_KEYWORDS,
            "open(path)\n--\n\nA future of the scanned PdfDocument at path (str, bytes or "
            "os.PathLike)."};
}

}  // namespace ostrel::python
