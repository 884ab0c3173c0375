// _ext.open(path, prepare_save): scans a file into an ostrel_core.PdfDocument, as
// an awaitable; with prepare_save it keeps the view a surgical save writes from.
#include <array>

#include "core/rewrite/indexed_structure.hpp"
#include "core/scan/scanner.hpp"
#include "python/arguments.hpp"
#include "python/extension_parts.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 2> kNames = {"path", "prepare_save"};
constexpr Parameters kParameters{"open()", kNames};

// The path goes through convert_path, so str, bytes and os.PathLike are all accepted; prepare_save
// becomes a bool.
PyObject* open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[2];
        std::string path;
        bool prepare_save = false;
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !convert_path(bound[0], "path", path) ||
            !convert_argument(bound[1], "prepare_save", prepare_save)) {
            return nullptr;
        }
        // The lambda captures path and flag by copy, so it owns what it needs wherever
        // start_awaitable runs it.
        return start_awaitable([path, prepare_save](std::stop_token stop) {
            // Scan failures go to raise_package_failure and so become the package's exceptions; a
            // scanned document becomes a PdfDocument object.
            return deliver_result(
                prepare_save ? scan_for_save(path, stop) : scan_document(path, stop),
                [](PdfDocument&& d) { return new_document(std::move(d)); }, raise_package_failure);
        });
    });
}

}  // namespace

PyMethodDef open_function() {
    // fastcall_function stores open under the PyCFunction type, and the flags tell CPython its
    // real fast-call signature.
    return {"open", fastcall_function<open>(), METH_FASTCALL | METH_KEYWORDS,
            "open(path, prepare_save)\n--\n\nA future of the scanned PdfDocument at path (str, "
            "bytes or os.PathLike); with prepare_save, it keeps what a surgical save writes "
            "from."};
}

}  // namespace ostrel::python
