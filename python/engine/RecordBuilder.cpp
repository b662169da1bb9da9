#include "python/engine/RecordBuilder.h"

#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "record/Record.h"
#include "record/Text.h"
#include "python/engine/AsciiCharacters.h"

namespace python {

namespace py = pybind11;

namespace {

// Tables of texts looked up by a string_view, without a std::string made for each look-up.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextTable = std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>>;

// Python's error, raised where the C API failed (out of memory, say).
PyObject* Checked(PyObject* value) {
    if (!value) throw py::error_already_set();
    return value;
}

// The keys are literals: each text becomes one interned Python string, kept to the end of the
// process. A record looks up some two hundred keys; a small table in front of the map finds
// most of them without hashing the text (the text is still compared, so a key that is no
// literal is found right too).
PyObject* KeyObject(std::string_view key) {
    struct Recent {
        const char* data = nullptr;  // where the caller's text was
        std::string_view text;       // the object's own UTF-8
        PyObject* object = nullptr;
    };
    static std::array<Recent, 512> recent;
    static auto* cache = new TextTable();
    auto& slot = recent[(reinterpret_cast<std::uintptr_t>(key.data()) ^ key.size() << 4) % recent.size()];
    if (slot.data == key.data() && slot.text == key) return slot.object;
    PyObject* made;
    if (const auto found = cache->find(key); found != cache->end()) {
        made = found->second;
    } else {
        made = Checked(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
        PyUnicode_InternInPlace(&made);
        cache->emplace(key, made);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(made, &size);
    if (!text) throw py::error_already_set();
    slot = {key.data(), std::string_view(text, static_cast<std::size_t>(size)), made};
    return made;
}

PyObject* Utf8Object(std::string_view utf8) {
    return Checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

// An ASCII text as a Python string. Records repeat short texts (the directories' names, the
// format, the outcome, section and detection names): those are made once and shared, as
// strings cannot change, up to kShared of them, so that a hostile corpus of ever-new section
// names fills the table once and no further.
PyObject* AsciiObject(std::string_view text) {
    static constexpr std::size_t kShortest = 2, kLongest = 24, kShared = 4096;
    if (text.size() < kShortest || text.size() > kLongest) return Utf8Object(text);
    static auto* shared = new TextTable();
    if (const auto found = shared->find(text); found != shared->end()) {
        Py_INCREF(found->second);
        return found->second;
    }
    PyObject* made = Utf8Object(text);
    if (shared->size() < kShared) {
        Py_INCREF(made);  // the table's reference, kept to the end of the process
        shared->emplace(text, made);
    }
    return made;
}

}  // namespace

void RecordBuilder::Place(PyObject* value) {
    py::object owned = py::reinterpret_steal<py::object>(value);
    if (open_.empty()) throw std::logic_error("a record value outside any object");
    PyObject* into = open_.back();
    if (PyList_Check(into)) {
        if (PyList_Append(into, value) != 0) throw py::error_already_set();
    } else {
        if (!key_) throw std::logic_error("a record value without its key");
        if (PyDict_SetItem(into, key_, value) != 0) throw py::error_already_set();
        key_ = nullptr;
    }
}

RecordBuilder& RecordBuilder::Open() {
    PyObject* made = Checked(PyDict_New());
    if (open_.empty()) {
        root_ = py::reinterpret_steal<py::object>(made);
    } else {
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
    Member(key, record::PlainAscii(utf8) ? AsciiObject(utf8) : Utf8Object(record::ValidUtf8(utf8)));
    return *this;
}

RecordBuilder& RecordBuilder::EightBitText(std::string_view key, std::string_view text) {
    Member(key, record::PlainAscii(text) ? AsciiObject(text) : Utf8Object(record::EightBitToUtf8(text)));
    return *this;
}

RecordBuilder& RecordBuilder::EightBitElement(std::string_view text) {
    Place(record::PlainAscii(text) ? AsciiObject(text) : Utf8Object(record::EightBitToUtf8(text)));
    return *this;
}

RecordBuilder& RecordBuilder::HexBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    PyObject* text = Checked(PyUnicode_New(static_cast<Py_ssize_t>(2 * bytes.size()), 127));
    auto* out = AsciiCharacters(text);
    for (const auto byte : bytes) {
        *out++ = static_cast<Py_UCS1>(kDigits[byte >> 4]);
        *out++ = static_cast<Py_UCS1>(kDigits[byte & 0xF]);
    }
    Member(key, text);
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
    Member(key,
           Checked(PyFloat_FromDouble(PyOS_string_to_double(record::EntropyText(value).c_str(), nullptr, nullptr))));
    return *this;
}

py::dict ToDict(const record::FileReport& report) {
    RecordBuilder builder;
    record::WriteJsonRecord(builder, report);
    return builder.Result();
}

}  // namespace python
