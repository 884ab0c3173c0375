// PdfDocument: one scanned PDF file, with its long operations as awaitables.
#include <array>
#include <memory>

#include "core/rewrite/strategy.hpp"
#include "core/rewrite/writer.hpp"
#include "core/scan/scanner.hpp"
#include "core/scan/summary.hpp"
#include "python/access_flag.hpp"
#include "python/arguments.hpp"
#include "python/awaitable.hpp"
#include "python/boundary.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

using DocumentObject = Instance<PdfDocument>;

DocumentObject* as_document(PyObject* self) { return DocumentObject::of(self); }

// A method's receiver must be a PdfDocument.
bool check_receiver(PyObject* self) {
    // Null when the type could not be made; that exception stays pending.
    PyTypeObject* type = document_type();
    if (!type) return false;
    if (PyObject_TypeCheck(self, type)) return true;
    // For example, `PdfDocument.save(object(), "a.pdf", False)` raises TypeError "'object' object
    // cannot be converted to 'PdfDocument'".
    return cannot_convert(self, "PdfDocument");
}

// The record as it is now, for a task to own: occurrences are shared, not copied.
bool take_snapshot(PyObject* self, PdfDocument& snapshot) {
    // The copy is made only while the shared guard holds, so no writer changes the record halfway
    // through the copy. If the guard is not obtained, nothing is copied.
    SharedAccess access(as_document(self)->access);
    if (!access) return false;
    snapshot = *as_document(self)->record;
    return true;
}

constexpr std::array<const char*, 1> kOpenNames = {"path"};
constexpr Parameters kOpen{"PdfDocument.open()", kOpenNames};

PyObject* open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        FilePath path;
        // Binding comes first, so a missing or unknown argument is reported before a wrong type.
        // `bound` holds borrowed references that are valid only during this call.
        if (!bind_arguments(kOpen, args, nargs, kwnames, bound) ||
            !convert_argument(bound[0], "path", path)) {
            return nullptr;
        }
        // Only the C++ string goes to the worker, which must touch no Python object. The
        // PdfDocument wrapper is made later, when the outcome is delivered under the lock.
        return start_awaitable([path = std::move(path.text)](std::stop_token stop) {
            return deliver_result(
                scan_document(path, stop),
                [](PdfDocument&& d) { return new_document(std::move(d)); }, raise_failure);
        });
    });
}

constexpr std::array<const char*, 2> kSaveNames = {"path", "surgical"};
constexpr Parameters kSave{"PdfDocument.save()", kSaveNames};

PyObject* save_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[2];
        // The receiver is checked after binding, so a wrong argument count is reported first, even
        // for a foreign receiver.
        if (!bind_arguments(kSave, args, nargs, kwnames, bound) || !check_receiver(self))
            return nullptr;
        FilePath path;
        bool surgical = false;
        PdfDocument snapshot;
        // The snapshot is taken last, after both arguments have converted, so bad arguments never
        // touch the record.
        if (!convert_argument(bound[0], "path", path) ||
            !convert_argument(bound[1], "surgical", surgical) || !take_snapshot(self, snapshot)) {
            return nullptr;
        }
        // The task owns its own copy: a later `set_removed_objects` on this object does not change
        // what is saved. The shared_ptr lets the copyable Work function hold the copy without
        // copying it again.
        auto owned = std::make_shared<PdfDocument>(std::move(snapshot));
        return start_awaitable([owned, path = std::move(path.text),
                                surgical](std::stop_token stop) {
            return deliver_result(
                save(*owned, path, surgical, stop),
                [](IntegrityManifest&& m) { return new_manifest(std::move(m)); }, raise_failure);
        });
    });
}

constexpr std::array<const char*, 1> kStrategyNames = {"strategies"};
constexpr Parameters kApplyStrategy{"PdfDocument.apply_strategy()", kStrategyNames};

PyObject* object_ref_list(std::vector<ObjectRef>&& refs) {
    // Slots not yet filled are null, which list deallocation allows. An early return then frees
    // the partial list and the items already set.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(refs.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        PyObject* item = new_object_ref(refs[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* apply_strategy_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kApplyStrategy, args, nargs, kwnames, bound) || !check_receiver(self))
            return nullptr;
        std::vector<std::string> names;
        // The lambda selects the string overload of `convert`; an overloaded name cannot be passed
        // as a template argument.
        auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
        if (!convert_sequence(bound[0], names, as_text)) {
            // Turns a pending TypeError, from an item or from the sequence check, into "argument
            // 'strategies': ...".
            name_argument("strategies");
            return nullptr;
        }
        PdfDocument snapshot;
        if (!take_snapshot(self, snapshot)) return nullptr;
        auto owned = std::make_shared<PdfDocument>(std::move(snapshot));
        // The names are copied into the task, so the worker uses no Python objects.
        return start_awaitable([owned, names](std::stop_token stop) {
            return deliver_result(apply_strategy(*owned, names, stop), object_ref_list,
                                  raise_failure);
        });
    });
}

constexpr std::array<const char*, 1> kRemovedNames = {"ids"};
constexpr Parameters kSetRemoved{"PdfDocument.set_removed_objects()", kRemovedNames};

PyObject* set_removed_objects(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kSetRemoved, args, nargs, kwnames, bound) || !check_receiver(self))
            return nullptr;
        // Exclusive access is held across both the conversion and the assignment, so no snapshot
        // can see a half-updated list.
        ExclusiveAccess access(as_document(self)->access);
        if (!access) return nullptr;
        std::vector<ObjectRef> refs;
        auto as_ref = [](PyObject* item, ObjectRef& ref) { return convert(item, ref); };
        // All or nothing: the list changes only once every item converted.
        if (!convert_sequence(bound[0], refs, as_ref)) {
            name_argument("ids");
            return nullptr;
        }
        // The previous list is replaced as a whole, not extended.
        as_document(self)->record->removed_objects = std::move(refs);
        Py_RETURN_NONE;
    });
}

// Serves as both the `get_summary` method and `repr()`.
PyObject* summary(PyObject* self) {
    return guarded([&]() -> PyObject* {
        if (!check_receiver(self)) return nullptr;
        SharedAccess access(as_document(self)->access);
        if (!access) return nullptr;
        std::string text = document_summary(*as_document(self)->record);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// Under METH_NOARGS the second argument is always null.
PyObject* get_summary(PyObject* self, PyObject*) { return summary(self); }

template <auto Function>
PyCFunction fastcall() {
    // The cast goes through a plain function pointer because the real signature differs from
    // PyCFunction. Python calls the function by the signature its METH_ flags declare.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

PyMethodDef methods[] = {
    {"open", fastcall<open>(), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "open(path)\n--\n\n"},
    {"save", fastcall<save_method>(), METH_FASTCALL | METH_KEYWORDS,
     "save($self, path, surgical)\n--\n\n"},
    {"apply_strategy", fastcall<apply_strategy_method>(), METH_FASTCALL | METH_KEYWORDS,
     "apply_strategy($self, strategies)\n--\n\n"},
    {"set_removed_objects", fastcall<set_removed_objects>(), METH_FASTCALL | METH_KEYWORDS,
     "set_removed_objects($self, ids)\n--\n\n"},
    {"get_summary", get_summary, METH_NOARGS, "get_summary($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DocumentObject::dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(summary)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The flags lack Py_TPFLAGS_BASETYPE, so Python code cannot subclass PdfDocument.
PyType_Spec type_spec = {"builtins.PdfDocument", sizeof(DocumentObject), 0, Py_TPFLAGS_DEFAULT,
                         slots};

}  // namespace

PyTypeObject* document_type() {
    static PyTypeObject* type = nullptr;
    return type_from_spec(type, type_spec);
}

PyObject* new_document(PdfDocument document) {
    // A null type from `document_type` is passed on as it stands.
    return DocumentObject::create(document_type(), std::move(document));
}

}  // namespace ostrel::python
