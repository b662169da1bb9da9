#pragma once

#include <pybind11/pybind11.h>

#include "cli/CliOutput.h"

namespace python {

// A file's record as Python values under the keys of the JSON record: numbers as ints, the
// 64-bit wide fields included. Called with the GIL held.
pybind11::dict ToDict(const cli::FileReport& report);

}  // namespace python
