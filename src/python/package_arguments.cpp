// Arguments of the package's entry points: paths and documents.
#include "python/arguments.hpp"
#include "python/extension_parts.hpp"
#include "python/types.hpp"

namespace ostrel::python {

bool convert_path(PyObject* object, const char* name, std::string& path) {
    PyObject* encoded = nullptr;
    // PyUnicode_FSConverter encodes str with the file system encoding and takes bytes and
    // os.PathLike too; on failure name_argument adds the parameter's name.
    if (!PyUnicode_FSConverter(object, &encoded)) return name_argument(name);
    PyRef bytes = PyRef::steal(encoded);
    // The length comes from the bytes object, not from a search for a terminator.
    path.assign(PyBytes_AS_STRING(bytes.get()),
                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

bool document_snapshot(PyObject* object, const char* name, PdfDocument& snapshot) {
    PyTypeObject* type = document_type();
    if (!type) return false;
    if (!PyObject_TypeCheck(object, type)) {
        // cannot_convert reports the wrong type, and name_argument then ties the error to the
        // parameter.
        cannot_convert(object, "PdfDocument");
        return name_argument(name);
    }
    auto* document = Instance<PdfDocument>::of(object);
    SharedAccess access(document->access);
    if (!access) return false;
    // The document's record is copied only while the shared access is held.
    snapshot = *document->record;
    return true;
}

}  // namespace ostrel::python
