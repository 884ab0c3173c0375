// Binding call arguments to parameters and converting them, with the messages
// Python programmers know from CPython.
#pragma once

#include "python/py_ref.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel::python {

// A callable whose parameters are all positional-or-keyword and required.
struct Parameters {
    const char* display_name;  // as shown in messages: "run_cli()", "PdfDocument.save()"
    std::span<const char* const> names;
};

// Binds vectorcall arguments (`nargs` positional ones, then one per name in
// `kwnames`) to `parameters`, writing borrowed references into `bound` (one
// slot per parameter). On failure raises TypeError and returns false.
bool bind_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** bound);

// A path to a file, as UTF-8 text.
struct FilePath {
    std::string text;
};

// Conversions. Each returns false with an exception set on failure; a
// TypeError from a conversion is what `name_argument` then prefixes.
bool convert(PyObject* object, std::string& text);  // str (or subclass), as UTF-8
// A str without NUL characters, which the system would take as the path's end
// ("x.pdf\0.evil" would open x.pdf): ValueError "embedded null byte", as
// Python's own open() says.
bool convert(PyObject* object, FilePath& path);
bool convert(PyObject* object, bool& flag);             // bool, or NumPy's boolean scalar
bool convert(PyObject* object, std::uint64_t& number);  // anything with __index__

// A sequence that is not a str, converted item by item.
template <class Item, class ItemConverter>
bool convert_sequence(PyObject* object, std::vector<Item>& items, ItemConverter convert_item);
bool check_sequence(PyObject* object);  // raises the refusal for str and non-sequences

// Raises TypeError "'<type of object>' object cannot be converted to '<expected>'".
bool cannot_convert(PyObject* object, const char* expected);

// Replaces a pending TypeError by "argument '<name>': <message>", keeping its
// cause; leaves any other exception as it is. Returns false for chaining.
bool name_argument(const char* name);

// Converts `object` into `value` for parameter `name`.
template <class T>
bool convert_argument(PyObject* object, const char* name, T& value) {
    return convert(object, value) || name_argument(name);
}

template <class Item, class ItemConverter>
bool convert_sequence(PyObject* object, std::vector<Item>& items, ItemConverter convert_item) {
    if (!check_sequence(object)) return false;
    PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    std::vector<Item> result;
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        Item value;
        if (!convert_item(item.get(), value)) return false;
        result.push_back(std::move(value));
    }
    if (PyErr_Occurred()) return false;
    items = std::move(result);
    return true;
}

}  // namespace ostrel::python
