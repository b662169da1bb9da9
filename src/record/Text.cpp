/*
 * Turns byte strings of uncertain encoding into UTF-8, printable text, JSON literals and CSV
 * fields, and converts paths and system error codes to text. One strict decoder decides what is
 * valid UTF-8; the repairing and the escaping conversions walk a text with it, a whole sequence at
 * a time where it is valid and a single byte where it is not. The 8-bit conversion and the JSON
 * literal build on the repairing one, while CSV quoting looks at single bytes and leaves the
 * encoding alone. Path conversions go through UTF-8 on Windows and pass the bytes on elsewhere.
 */
#include "record/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include "platform/Scoped.h"
#endif

namespace record {
namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
std::size_t SequenceLength(std::string_view text, std::size_t at, std::uint32_t* codePoint) {
    // char may be signed: without the cast, bytes from 0x80 up could turn negative and break the
    // comparisons.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t value = 0, minimum = 0;
    // The lead's high bits give the length, its low bits the first part of the value. `minimum` is
    // the smallest code point that needs that length: C0 AF decodes to 0x2F, below 0x80, and is
    // refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // `at` is inside the text, so the subtraction cannot wrap; a sequence cut off by the end
    // counts as invalid.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E6 97 A5 gives 0x6, 0x197, then 0x65E5.
        value = value << 6 | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    *codePoint = value;
    return length;
}

bool IsControl(std::uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

std::string Hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

}  // namespace

// All or nothing: one invalid byte makes the whole text Latin-1, its valid sequences too. C3 A9 FF
// becomes C3 83 C2 A9 C3 BF.
std::string EightBitToUtf8(std::string_view text) {
    bool replaced = false;
    auto utf8 = ValidUtf8(text, &replaced);
    if (!replaced) return utf8;
    std::string latin1;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            latin1 += c;
        } else {
            // The top two bits go into the lead, the low six into the continuation: E9 becomes C3
            // A9.
            latin1 += static_cast<char>(0xC0 | byte >> 6);
            latin1 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return latin1;
}

std::string ValidUtf8(std::string_view text, bool* replaced) {
    // Most texts are ASCII, which is valid as it is: a batch converts some 20 a file.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; })) {
        if (replaced) *replaced = false;
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const auto length = SequenceLength(text, at, &codePoint);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            any = true;
            // Only one byte is skipped, so a valid sequence right after a bad byte is still found;
            // ED A0 80 gives three replacements.
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    if (replaced) *replaced = any;
    return out;
}

// The shortcut holds for signed and unsigned char alike: a byte from 0x80 up is either negative or
// above 0x7E.
std::string Printable(std::string_view text) {
    // Printable ASCII, nearly every text of a batch (paths, names, evidence), goes as it is: no
    // sequence to decode, nothing to escape.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const auto length = SequenceLength(text, at, &codePoint);
        if (length == 0 || IsControl(codePoint)) {
            // A control character of two bytes is escaped byte by byte: C2 9B becomes \xC2\x9B.
            for (std::size_t i = 0; i < (length ? length : 1); ++i)
                out += "\\x" + Hex2(static_cast<std::uint8_t>(text[at + i]));
            at += length ? length : 1;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    const auto valid = ValidUtf8(text);
    std::string json = "\"";
    json.reserve(valid.size() + 2);
    // The text is valid UTF-8 by now, so bytes from 0x80 up can be copied one by one.
    for (const char c : valid) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            json += "\\u00" + Hex2(byte);
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is doubled.
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

#ifdef _WIN32

std::filesystem::path PathFromText(const std::string& text) {
    // The char8_t string makes the path read the bytes as UTF-8; a plain char string would be read
    // in the system's code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathText(const std::filesystem::path& path) {
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::filesystem::path::string_type NameFromText(std::string text) { return PathFromText(text).native(); }

std::string NameText(const std::filesystem::path::string_type& name) { return PathText(std::filesystem::path(name)); }

// The generic category takes errno values; the system category would read the number as a Windows
// code.
std::string ErrnoMessage(int code) { return std::generic_category().message(code); }

std::string WindowsErrorMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocated the buffer, so it must be freed, but only after the copy into `wide`.
    const ScopedLocal release(buffer);
    // When the call fails the length is 0, and the empty text leads to the numbered fallback
    // below.
    std::wstring wide(buffer ? buffer : L"", length);
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(code);
    return PathText(std::filesystem::path(wide));
}

#else

std::filesystem::path PathFromText(const std::string& text) { return std::filesystem::path(text); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path::string_type NameFromText(std::string text) { return text; }

std::string NameText(const std::filesystem::path::string_type& name) { return name; }

std::string ErrnoMessage(int code) { return std::generic_category().message(code); }

#endif

}  // namespace record
