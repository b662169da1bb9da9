#pragma once

#include <Python.h>

namespace python {

// The characters of a text made by PyUnicode_New(size, 127), to be filled in place. Python 3.9's
// headers spell PyUnicode_1BYTE_DATA with C casts, which this build's warnings refuse where the
// macro is expanded; the casts are the interpreter's own, so they are allowed here alone.
inline Py_UCS1* AsciiCharacters(PyObject* text) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
    return PyUnicode_1BYTE_DATA(text);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace python
