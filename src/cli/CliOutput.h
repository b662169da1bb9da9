#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PeImage.h"

namespace cli {

// Everything one analysis showed, as the windows would show it.
struct FileResult : core::AnalysisDisplay {
    std::string file;
    std::map<core::ResultField, std::string> fields;
    std::optional<std::string> sectionsLabel;
    std::optional<std::vector<core::SectionRow>> sections;  // set once the rows were rewritten
    std::optional<std::vector<core::DetailValue>> details;
    std::optional<std::string> error;

    void SetField(core::ResultField field, const std::string& text) override { fields[field] = text; }
    void SetSectionCount(const std::string& text) override { sectionsLabel = text; }
    void ClearSectionRows() override { sections.emplace(); }
    void AppendSectionRow(const core::SectionRow& row) override { sections->push_back(row); }
};

// JSON string literal of 8-bit text: each byte is the code point of the same value.
std::string JsonString(const std::string& text);
std::string ToJson(const FileResult& result);
std::string ToText(const FileResult& result);

}  // namespace cli
