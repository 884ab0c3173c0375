// _ext.select(document, strategies): the references strategies pick, as an awaitable.
#include <array>

#include "core/rewrite/strategy.hpp"
#include "python/arguments.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

// bound[0] receives the document and bound[1] the strategies, in this order.
constexpr std::array<const char*, 2> kNames = {"document", "strategies"};
constexpr Parameters kParameters{"select()", kNames};

// (number, generation) pairs: the package makes its own identities from them.
PyObject* reference_pairs(std::vector<ObjectRef>&& refs) {
    // The list is made at its final length, and each slot is filled once with PyList_SET_ITEM,
    // which takes over the new tuple's reference. A failed Py_BuildValue ends the call with null.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(refs.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // The "K" format reads an unsigned long long, hence the casts; object 12, generation 0
        // becomes the tuple (12, 0).
        PyObject* pair = Py_BuildValue("(KK)", static_cast<unsigned long long>(refs[i].obj_num),
                                       static_cast<unsigned long long>(refs[i].gen_num));
        if (!pair) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

PyObject* select(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound)) return nullptr;
        std::vector<std::string> names;
        auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
        // The strategies must be a sequence of text. They are converted before the document
        // snapshot, so a bad list fails without taking one.
        if (!convert_sequence(bound[1], names, as_text)) {
            name_argument("strategies");
            return nullptr;
        }
        PdfDocument snapshot;
        if (!document_snapshot(bound[0], "document", snapshot)) return nullptr;
        auto owned = std::make_shared<PdfDocument>(std::move(snapshot));
        // The lambda copies names and the shared_ptr, so the background work holds everything it
        // reads. apply_strategy's references go through reference_pairs, and its failures through
        // raise_package_failure.
        return start_awaitable([owned, names](std::stop_token stop) {
            return deliver_result(apply_strategy(*owned, names, stop), reference_pairs,
                                  raise_package_failure);
        });
    });
}

}  // namespace

PyMethodDef select_function() {
    return {"select", fastcall_function<select>(), METH_FASTCALL | METH_KEYWORDS,
            "select(document, strategies)\n--\n\nA future of the (number, generation) pairs "
            "the named strategies select."};
}

}  // namespace ostrel::python
