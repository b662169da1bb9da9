#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "record/Report.h"

namespace python {

// A record sink (record/Sink.h) that builds Python values: dicts, lists, ints, floats,
// texts, None and bools under the JSON record's keys, in its order. The fields the JSON gives
// as hex texts for readers that keep numbers as doubles (Hex: the 64-bit wide ones) are ints:
// Python's ints lose nothing. Used with the GIL held.
class RecordBuilder {
public:
    RecordBuilder& Open();
    RecordBuilder& Close();
    RecordBuilder& OpenArray();
    RecordBuilder& CloseArray() { return Close(); }
    RecordBuilder& Key(std::string_view key);
    RecordBuilder& Number(std::string_view key, std::uint64_t value);
    RecordBuilder& Text(std::string_view key, std::string_view utf8);
    RecordBuilder& EightBitText(std::string_view key, std::string_view text);
    RecordBuilder& EightBitElement(std::string_view text);
    RecordBuilder& Hex(std::string_view key, std::uint64_t value) { return Number(key, value); }
    RecordBuilder& HexBytes(std::string_view key, std::span<const std::uint8_t> bytes);
    RecordBuilder& Null(std::string_view key);
    RecordBuilder& Bool(std::string_view key, bool value);
    RecordBuilder& Decimal(std::string_view key, double value);

    // The outermost object, once it is closed.
    pybind11::dict Result() { return pybind11::reinterpret_borrow<pybind11::dict>(root_); }

private:
    // Puts `value` (a new reference, taken over) where the next value goes: under the pending
    // key in the innermost object, or at the end of the innermost array.
    void Place(PyObject* value);
    void Member(std::string_view key, PyObject* value) {
        Key(key);
        Place(value);
    }

    pybind11::object root_;
    std::vector<PyObject*> open_;  // borrowed: each is held by its parent, the outermost by root_
    PyObject* key_ = nullptr;      // borrowed from the cache of keys
};

// A file's record as Python values (see RecordBuilder). Called with the GIL held.
pybind11::dict ToDict(const record::FileReport& report);

}  // namespace python
