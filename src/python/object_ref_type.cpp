// PyObjectRef: the Python face of an object reference (obj_num, gen_num).
#include <array>
#include <string>

#include "python/access_flag.hpp"
#include "python/arguments.hpp"
#include "python/boundary.hpp"
#include "python/types.hpp"

namespace ostrel::python {
namespace {

using ObjectRefObject = Instance<ObjectRef>;

constexpr std::array<const char*, 2> kNames = {"obj_num", "gen_num"};
constexpr Parameters kParameters{"PyObjectRef.__new__()", kNames};

// tp_new gets a tuple and an optional dict; they are rebuilt into the vectorcall layout
// bind_arguments reads: positional items, then keyword values, with kwnames holding the keys in
// the dict's order. For PyObjectRef(5, gen_num=0), flat is [5, 0], nargs is 1 and kwnames is
// ("gen_num",).
PyObject* object_ref_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Lay the tuple and dictionary out as a vectorcall would.
        Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        PyObject** positional = &PyTuple_GET_ITEM(args, 0);
        std::vector<PyObject*> flat(positional, positional + nargs);
        // Stays null when there are no keyword arguments, as a vectorcall without keywords passes
        // it.
        PyRef kwnames;
        if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
            kwnames = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
            if (!kwnames) return nullptr;
            Py_ssize_t pos = 0, i = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                // PyTuple_SET_ITEM takes over a reference, so the key gets a new one; the values
                // in `flat` stay borrowed from kwargs for the call.
                PyTuple_SET_ITEM(kwnames.get(), i++, Py_NewRef(key));
                flat.push_back(value);
            }
        }
        // One slot per name in kNames, in that order.
        PyObject* bound[2];
        if (!bind_arguments(kParameters, flat.data(), nargs, kwnames.get(), bound)) return nullptr;
        ObjectRef ref;
        // The two numbers are converted one after the other; the first failure returns null.
        if (!convert_argument(bound[0], "obj_num", ref.obj_num)) return nullptr;
        if (!convert_argument(bound[1], "gen_num", ref.gen_num)) return nullptr;
        return ObjectRefObject::create(type, ref);
    });
}

PyObject* object_ref_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        auto* object = ObjectRefObject::of(self);
        SharedAccess access(object->access);
        if (!access) return nullptr;
        // For obj_num 5 and gen_num 0 this gives "ObjectRef(obj_num=5, gen_num=0)".
        std::string text = "ObjectRef(obj_num=" + std::to_string(object->record->obj_num) +
                           ", gen_num=" + std::to_string(object->record->gen_num) + ")";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(object_ref_new)},
    {Py_tp_repr, reinterpret_cast<void*>(object_ref_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ObjectRefObject::dealloc)},
    {Py_tp_doc, const_cast<char*>("PyObjectRef(obj_num, gen_num)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec type_spec = {"builtins.PyObjectRef", sizeof(ObjectRefObject), 0, Py_TPFLAGS_DEFAULT,
                         slots};

}  // namespace

PyTypeObject* object_ref_type() {
    static PyTypeObject* type = nullptr;
    return type_from_spec(type, type_spec);
}

PyObject* new_object_ref(ObjectRef ref) { return ObjectRefObject::create(object_ref_type(), ref); }

// PyObject_TypeCheck also accepts subclasses; the record is copied out only while the shared
// access is held.
bool convert(PyObject* object, ObjectRef& ref) {
    PyTypeObject* type = object_ref_type();
    if (!type) return false;
    if (!PyObject_TypeCheck(object, type)) return cannot_convert(object, "PyObjectRef");
    auto* self = ObjectRefObject::of(object);
    SharedAccess access(self->access);
    if (!access) return false;
    ref = *self->record;
    return true;
}

// A type whose tp_new is this function cannot be built from Python; the error names the type. If
// PyType_GetName fails, its own exception is left set.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (name) PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
    return nullptr;
}

}  // namespace ostrel::python
