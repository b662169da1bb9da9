#include "CliOutput.h"

#include <cstdio>

namespace cli {
namespace {

struct FieldName {
    core::ResultField field;
    const char* key;
    const char* label;
};
constexpr FieldName kFields[] = {
    {core::ResultField::Entrypoint, "entrypoint", "Entrypoint"},
    {core::ResultField::EpSection, "ep_section", "EP Section"},
    {core::ResultField::FileOffset, "file_offset", "File Offset"},
    {core::ResultField::FirstBytes, "first_bytes", "First Bytes"},
    {core::ResultField::LinkerInfo, "linker_info", "Linker Info"},
    {core::ResultField::Subsystem, "subsystem", "Subsystem"},
    {core::ResultField::Information, "information", "Information"},
};

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else if (byte >= 0x80) {  // Latin-1 code point, in UTF-8
            json += static_cast<char>(0xC0 | byte >> 6);
            json += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string ToJson(const FileResult& result) {
    std::string json = "{\"file\":" + JsonString(result.file);
    for (const auto& f : kFields) {
        if (const auto found = result.fields.find(f.field); found != result.fields.end())
            json += std::string(",\"") + f.key + "\":" + JsonString(found->second);
    }
    if (result.sectionsLabel) json += ",\"sections_label\":" + JsonString(*result.sectionsLabel);
    if (result.sections) {
        json += ",\"sections\":[";
        for (std::size_t i = 0; i < result.sections->size(); ++i) {
            json += i ? ",[" : "[";
            const auto& row = (*result.sections)[i];
            for (std::size_t j = 0; j < row.size(); ++j) json += (j ? "," : "") + JsonString(row[j]);
            json += "]";
        }
        json += "]";
    }
    if (result.details) {
        json += ",\"details\":{";
        for (std::size_t i = 0; i < result.details->size(); ++i) {
            const auto& value = (*result.details)[i];
            json += (i ? "," : "") + JsonString(value.label) + ":" + JsonString(value.text);
        }
        json += "}";
    }
    if (result.error) json += ",\"error\":" + JsonString(*result.error);
    return json + "}";
}

std::string ToText(const FileResult& result) {
    std::string text = "File: " + result.file + "\n";
    for (const auto& f : kFields) {
        if (const auto found = result.fields.find(f.field); found != result.fields.end())
            text += "  " + Padded(std::string(f.label) + ":", 14) + found->second + "\n";
    }
    if (result.sectionsLabel) text += "  " + *result.sectionsLabel + "\n";
    if (result.sections && !result.sections->empty()) {
        text += "    Name      V. Offset V. Size   R. Offset R. Size   Flags\n";
        for (const auto& row : *result.sections) {
            text += "    " + Padded(row[0], 10);
            for (std::size_t j = 1; j < row.size(); ++j) text += Padded(row[j], 10);
            text.back() = '\n';
        }
    }
    if (result.details) {
        text += "  PE Details:\n";
        for (const auto& value : *result.details) text += "    " + Padded(value.label + ":", 22) + value.text + "\n";
    }
    if (result.error) text += "  Error: " + *result.error + "\n";
    return text;
}

}  // namespace cli
