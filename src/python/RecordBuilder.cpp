#include "python/RecordBuilder.h"

namespace python {

namespace py = pybind11;

py::dict ToDict(const cli::FileReport& report) {
    // Kept to the end of the process: released after the interpreter's end, it would crash.
    static const auto* loads = new py::object(py::module_::import("json").attr("loads"));
    py::dict record = (*loads)(cli::ToJson(report));
    // The JSON gives the fields that are 64 bits wide in a PE32+ image as hex texts, for readers
    // that keep numbers as doubles; Python's ints lose nothing.
    if (record.contains("optional_header")) {
        py::dict header = record["optional_header"];
        for (const char* key : {"image_base", "size_of_stack_reserve", "size_of_stack_commit", "size_of_heap_reserve",
                                "size_of_heap_commit"})
            header[key] = py::int_(py::reinterpret_steal<py::object>(
                PyLong_FromString(header[key].cast<std::string>().c_str() + 2, nullptr, 16)));
    }
    return record;
}

}  // namespace python
