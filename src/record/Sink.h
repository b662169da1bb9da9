#pragma once

// The record of one file is written to a sink: the text writer (JsonWriter) makes the batch's
// `--json` lines; another sink builds the same record in another form (the Python engine's
// RecordBuilder, a language's own dictionaries) without going through JSON text.
//
// A sink answers these calls, each returning the sink:
//   Open(), Close()               an object: at the top, as an array's element, or after Key
//   OpenArray(), CloseArray()     an array, where an object may go
//   Key(key)                      starts a member whose value is an object or an array
//   Number(key, std::uint64_t)    a whole number
//   Text(key, utf8)               a text, UTF-8 (bytes that are not valid UTF-8 become U+FFFD)
//   EightBitText(key, text)       a text of the image or of a signature file, as EightBitToUtf8
//                                 gives it
//   EightBitElement(text)         such a text as an array's element
//   Hex(key, std::uint64_t)       a text: "0x" and 8 hex digits, 16 when the value needs them
//   HexBytes(key, bytes)          a text: two hex digits a byte
//   Null(key), Bool(key, bool)
//   Decimal(key, double)          a number with a fraction, to four decimals
// Keys are literals of ASCII letters, digits and underscores.
//
// Below: the shapes the groups' writers share (src/record/groups), for the sink and for the
// readable text.

#include <string>
#include <string_view>
#include <vector>

#include "record/Report.h"
#include "record/Text.h"

namespace record {

namespace sink {

// How OrNull writes a value that is there.
enum class As { Number, Text, EightBitText, Hex, Bool };

// The member `key`: the value where there is one, else null.
template <As kind, typename Sink, typename Value>
void OrNull(Sink& o, std::string_view key, const Value& value) {
    if (!value)
        o.Null(key);
    else if constexpr (kind == As::Number)
        o.Number(key, *value);
    else if constexpr (kind == As::Text)
        o.Text(key, *value);
    else if constexpr (kind == As::EightBitText)
        o.EightBitText(key, *value);
    else if constexpr (kind == As::Hex)
        o.Hex(key, *value);
    else
        o.Bool(key, *value);
}

// The member `key` whose value `write(o, value)` writes (an object or an array), or null where
// there is no value.
template <typename Sink, typename Value, typename Write>
void GroupOrNull(Sink& o, std::string_view key, const Value& value, Write write) {
    if (value)
        write(o.Key(key), *value);
    else
        o.Null(key);
}

// The member `key` holding an array: `write(item)` writes each item's element.
template <typename Sink, typename Items, typename Write>
void ArrayOf(Sink& o, std::string_view key, const Items& items, Write write) {
    o.Key(key).OpenArray();
    for (const auto& item : items) write(item);
    o.CloseArray();
}

template <typename Sink>
void Notes(Sink& o, const std::vector<std::string>& notes) {
    ArrayOf(o, "notes", notes, [&](const std::string& note) { o.Open().Text("text", note).Close(); });
}

// An object: the members `write()` writes, then the notes.
template <typename Sink, typename Write>
void ObjectWithNotes(Sink& o, const std::vector<std::string>& notes, Write write) {
    o.Open();
    write();
    Notes(o, notes);
    o.Close();
}

}  // namespace sink

namespace text {

inline std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A line of the readable form: label, padding, value; never a trailing blank.
inline std::string Line(const std::string& indent, const std::string& label, const std::string& value) {
    if (value.empty()) return indent + label + "\n";
    return indent + Padded(label, 14) + value + "\n";
}

// `text` appended to `into` as Padded pads it.
inline void AppendPadded(std::string& into, std::string_view text, std::size_t width) {
    into += text;
    into.append(text.size() >= width ? 1 : width - text.size(), ' ');
}

// The same line appended to `text`, without the texts of its parts made on the way: the readable
// form of a batch is some 40 lines a file.
inline void AppendLine(std::string& text, std::string_view indent, std::string_view label, std::string_view value) {
    text += indent;
    if (value.empty()) {
        text += label;
        text += '\n';
        return;
    }
    AppendPadded(text, label, 14);
    text += value;
    text += '\n';
}

// A text of the image (a name, a path) as a terminal may show it.
inline std::string Shown(const std::string& text) { return Printable(EightBitToUtf8(text)); }

inline std::string Notes(const std::vector<std::string>& notes, const std::string& indent) {
    std::string text;
    for (const auto& note : notes) text += indent + "note: " + Printable(note) + "\n";
    return text;
}

}  // namespace text

}  // namespace record
