/*
 * Binds vectorcall-style positional and keyword arguments to a fixed list of required parameter
 * names, and converts the bound objects to C++ values. Errors are raised with wording that mirrors
 * CPython's own. Every function returns true on success, or false with a Python exception set, so
 * callers can simply return the result. `name_argument` rewrites a TypeError raised while
 * converting one argument so that its message names that argument.
 */
#include "python/arguments.hpp"

#include <cstring>
#include <string_view>

namespace ostrel::python {
namespace {

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names are joined by " and ". With three or more, commas separate them and ", and "
        // comes before the last: for three names, i=1 adds ", " and i=2 adds ", and ".
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// Returns false so that a caller can write `return raise_type_error(...)`.
bool raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

}  // namespace

bool cannot_convert(PyObject* object, const char* expected) {
    // If the name cannot be had, the exception set by `PyType_GetName` stands instead of the
    // TypeError.
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) return false;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), expected);
    return false;
}

bool bind_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** bound) {
    const std::size_t count = parameters.names.size();
    std::string name = parameters.display_name;
    // With two parameters and three arguments given, the message reads "f takes 2 positional
    // arguments but 3 were given".
    if (nargs < 0 || static_cast<std::size_t>(nargs) > count) {
        return raise_type_error(name + " takes " + std::to_string(count) +
                                " positional arguments but " + std::to_string(nargs) +
                                (nargs == 1 ? " was" : " were") + " given");
    }
    // `bound` must have room for `count` pointers. Null marks a parameter not yet given, which the
    // duplicate and missing checks below rely on.
    for (std::size_t i = 0; i < count; ++i)
        bound[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        const char* keyword = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        if (!keyword) return false;
        std::size_t slot = 0;
        while (slot < count && std::strcmp(parameters.names[slot], keyword) != 0) ++slot;
        if (slot == count)
            return raise_type_error(name + " got an unexpected keyword argument '" + keyword + "'");
        // The slot was already filled, either by a positional argument or by an earlier keyword.
        if (bound[slot])
            return raise_type_error(name + " got multiple values for argument '" + keyword + "'");
        // In the vectorcall layout, keyword values follow the positional ones, so keyword k is at
        // args[nargs + k].
        bound[slot] = args[nargs + k];
    }
    // Every parameter is required, and the missing ones are listed in parameter order: "f missing
    // 2 required positional arguments: 'a' and 'b'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < count; ++i) {
        if (!bound[i]) missing.push_back(parameters.names[i]);
    }
    if (!missing.empty()) {
        return raise_type_error(
            name + " missing " + std::to_string(missing.size()) + " required positional " +
            (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
    }
    return true;
}

bool convert(PyObject* object, std::string& text) {
    if (!PyUnicode_Check(object)) return cannot_convert(object, "str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (!utf8) return false;  // a lone surrogate: CPython's UnicodeEncodeError stands
    // The size is passed so that embedded null characters are kept rather than cutting the text
    // short.
    text.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

bool convert(PyObject* object, FilePath& path) {
    if (!convert(object, path.text)) return false;
    // A C path string would end at the first null byte, so a path containing one is refused.
    if (path.text.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return false;
    }
    return true;
}

bool convert(PyObject* object, bool& flag) {
    if (PyBool_Check(object)) {
        // Only the two bool objects are accepted here. An int such as 1 falls through to the type
        // error.
        flag = object == Py_True;
        return true;
    }
    // NumPy's boolean scalar, recognised by its type's name so that NumPy
    // need not be imported.
    std::string_view type_name = Py_TYPE(object)->tp_name;
    if (type_name == "numpy.bool_" || type_name == "numpy.bool") {
        // `PyObject_IsTrue` returns -1 with an exception set.
        int truth = PyObject_IsTrue(object);
        if (truth < 0) return false;
        flag = truth == 1;
        return true;
    }
    return cannot_convert(object, "bool");
}

bool convert(PyObject* object, std::uint64_t& number) {
    // Accepts int and any object with `__index__`; a float raises TypeError here.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also the error sentinel, so PyErr_Occurred tells the two apart. A negative value
    // raises OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    number = value;
    return true;
}

bool check_sequence(PyObject* object) {
    // A str passes PySequence_Check, so it is refused explicitly rather than taken as a list of
    // characters.
    if (PyUnicode_Check(object))
        return raise_type_error("a str cannot be taken as a list of items");
    if (!PySequence_Check(object)) return cannot_convert(object, "Sequence");
    return true;
}

bool name_argument(const char* name) {
    // Any other exception is left as it is, and the function returns false either way.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    // This takes the pending exception and clears the indicator; `original` then owns the
    // reference and releases it on return.
    PyObject* raised = PyErr_GetRaisedException();
    PyRef original = PyRef::steal(raised);
    PyRef text = PyRef::steal(PyObject_Str(raised));
    if (!text) return false;
    // For example, "argument 'path': 'int' object cannot be converted to 'str'".
    PyRef renamed = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!renamed) return false;
    PyRef error = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, renamed.get()));
    if (!error) return false;
    // `PyException_GetCause` returns a new reference and `PyException_SetCause` steals it, so the
    // original cause carries over to the renamed error.
    if (PyObject* cause = PyException_GetCause(raised)) PyException_SetCause(error.get(), cause);
    PyErr_SetRaisedException(error.release());
    return false;
}

}  // namespace ostrel::python
