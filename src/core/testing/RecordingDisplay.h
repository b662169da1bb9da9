#pragma once

// The display for tests and benchmarks: it keeps what an analysis shows instead of showing it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/display/AnalysisDisplay.h"

namespace core::testing {

class RecordingDisplay : public AnalysisDisplay {
public:
    std::map<ResultField, std::string> fields;  // the last text of each field written
    std::vector<ResultField> order;             // every field write, in the order made
    std::optional<std::string> sectionCount;    // none until the analysis writes it
    std::vector<SectionRow> rows;               // since the last clear

    // The field's text; empty when it was never written.
    std::string Field(ResultField field) const {
        const auto found = fields.find(field);
        return found == fields.end() ? std::string() : found->second;
    }

    void SetField(ResultField field, const std::string& text) override {
        fields[field] = text;
        order.push_back(field);
    }
    void SetSectionCount(const std::string& text) override { sectionCount = text; }
    void ClearSectionRows() override { rows.clear(); }
    void AppendSectionRow(const SectionRow& row) override { rows.push_back(row); }
};

}  // namespace core::testing
