/*
 * Builds Python dicts and lists for a file's record through the C API. ToDict lets
 * cli::WriteJsonRecord drive a RecordBuilder, and Place puts a finished value into the innermost
 * open container: at the end of a list, or in a dict under the key set last. open_ is a stack of
 * borrowed pointers: root_ owns the outermost dict, and a nested container is owned by its parent.
 * The outermost container must therefore come from Open, and Close needs one still open.
 */
#include "python/RecordBuilder.h"

#include <unordered_map>

#include "cli/JsonRecord.h"
#include "cli/Text.h"

namespace python {

namespace py = pybind11;

namespace {

// Python's error, raised where the C API failed (out of memory, say).
PyObject* Checked(PyObject* value) {
    if (!value) throw py::error_already_set();
    return value;
}

// The keys are literals: each text becomes one interned Python string, kept to the end of the
// process.
PyObject* KeyObject(std::string_view key) {
    // Never freed, so no destructor touches Python objects as the process ends. The map holds
    // views of the keys, not copies, and the GIL its callers hold guards it.
    static auto* cache = new std::unordered_map<std::string_view, PyObject*>();
    if (const auto found = cache->find(key); found != cache->end()) return found->second;
    PyObject* made = Checked(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    // May swap `made` for an equal string interned earlier, so it comes before the pointer is
    // stored. The cache keeps the reference; callers borrow it.
    PyUnicode_InternInPlace(&made);
    cache->emplace(key, made);
    return made;
}

// Returns a new reference. Decoding is strict: bytes that are not UTF-8 raise a Python error, so
// other text is converted first.
PyObject* Utf8Object(std::string_view utf8) {
    return Checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

}  // namespace

void RecordBuilder::Place(PyObject* value) {
    // Takes over the caller's reference. The list or dict adds its own, so this one is dropped on
    // success and on a throw alike.
    py::object owned = py::reinterpret_steal<py::object>(value);
    if (open_.empty()) throw std::logic_error("a record value outside any object");
    PyObject* into = open_.back();
    if (PyList_Check(into)) {
        if (PyList_Append(into, value) != 0) throw py::error_already_set();
    } else {
        if (!key_) throw std::logic_error("a record value without its key");
        if (PyDict_SetItem(into, key_, value) != 0) throw py::error_already_set();
        // A key serves one value: the next one in a dict throws unless Key was called again.
        key_ = nullptr;
    }
}

RecordBuilder& RecordBuilder::Open() {
    PyObject* made = Checked(PyDict_New());
    if (open_.empty()) {
        root_ = py::reinterpret_steal<py::object>(made);
    } else {
        // Before the push below, or the new dict would be placed into itself.
        Place(made);
    }
    open_.push_back(made);
    return *this;
}

RecordBuilder& RecordBuilder::OpenArray() {
    PyObject* made = Checked(PyList_New(0));
    Place(made);
    open_.push_back(made);
    return *this;
}

RecordBuilder& RecordBuilder::Close() {
    open_.pop_back();
    return *this;
}

RecordBuilder& RecordBuilder::Key(std::string_view key) {
    key_ = KeyObject(key);
    return *this;
}

RecordBuilder& RecordBuilder::Number(std::string_view key, std::uint64_t value) {
    Member(key, Checked(PyLong_FromUnsignedLongLong(value)));
    return *this;
}

RecordBuilder& RecordBuilder::Text(std::string_view key, std::string_view utf8) {
    Member(key, cli::PlainAscii(utf8) ? Utf8Object(utf8) : Utf8Object(cli::ValidUtf8(utf8)));
    return *this;
}

RecordBuilder& RecordBuilder::EightBitText(std::string_view key, std::string_view text) {
    Member(key, cli::PlainAscii(text) ? Utf8Object(text) : Utf8Object(cli::EightBitToUtf8(text)));
    return *this;
}

RecordBuilder& RecordBuilder::EightBitElement(std::string_view text) {
    Place(cli::PlainAscii(text) ? Utf8Object(text) : Utf8Object(cli::EightBitToUtf8(text)));
    return *this;
}

RecordBuilder& RecordBuilder::HexBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const auto byte : bytes) {
        // High half first: the byte 0x4F becomes "4F".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    Member(key, Utf8Object(text));
    return *this;
}

RecordBuilder& RecordBuilder::Null(std::string_view key) {
    Member(key, py::none().release().ptr());
    return *this;
}

RecordBuilder& RecordBuilder::Bool(std::string_view key, bool value) {
    Member(key, py::bool_(value).release().ptr());
    return *this;
}

// The value the JSON's four decimals stand for, so that both readings agree.
RecordBuilder& RecordBuilder::Decimal(std::string_view key, double value) {
    Member(key, Checked(PyFloat_FromDouble(PyOS_string_to_double(cli::EntropyText(value).c_str(), nullptr, nullptr))));
    return *this;
}

py::dict ToDict(const cli::FileReport& report) {
    RecordBuilder builder;
    cli::WriteJsonRecord(builder, report);
    return builder.Result();
}

}  // namespace python
