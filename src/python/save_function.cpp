// _ext.save(document, path, surgical): writes a document out, as an awaitable.
#include <array>

#include "core/rewrite/writer.hpp"
#include "python/arguments.hpp"
#include "python/extension_parts.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

// The order fixes the slots of bound in save_document: bound[0] is the document, bound[1] the path
// and bound[2] surgical.
constexpr std::array<const char*, 3> kNames = {"document", "path", "surgical"};
constexpr Parameters kParameters{"save()", kNames};

PyObject* save_document(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[3];
        std::string path;
        bool surgical = false;
        PdfDocument snapshot;
        // The arguments are checked in this order: path, then surgical, then document. The first
        // failing step makes the call return null, so the document snapshot is taken only after
        // path and surgical are accepted.
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound) ||
            !convert_path(bound[1], "path", path) ||
            !convert_argument(bound[2], "surgical", surgical) ||
            !document_snapshot(bound[0], "document", snapshot)) {
            return nullptr;
        }
        // The snapshot moves into a shared_ptr that the background lambda captures, so the work
        // reads this moved record for as long as the lambda lives, not the Python object.
        auto owned = std::make_shared<PdfDocument>(std::move(snapshot));
        return start_awaitable([owned, path, surgical](std::stop_token stop) {
            // On success the IntegrityManifest becomes a Python manifest through new_manifest; on
            // failure raise_package_failure handles the error.
            return deliver_result(
                save(*owned, path, surgical, stop),
                [](IntegrityManifest&& m) { return new_manifest(std::move(m)); },
                raise_package_failure);
        });
    });
}

}  // namespace

PyMethodDef save_function() {
    return {"save", fastcall_function<save_document>(), METH_FASTCALL | METH_KEYWORDS,
            "save(document, path, surgical)\n--\n\nA future of the PyIntegrityManifest of "
            "writing document to path."};
}

}  // namespace ostrel::python
