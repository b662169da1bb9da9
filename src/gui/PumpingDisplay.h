#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/display/AnalysisDisplay.h"
#include "core/bytes/HexText.h"

// An analysis shown while the message queue keeps being drained, so the windows repaint and
// stay clickable during a long analysis: once for every number formatted, a byte of the first
// bytes counting as one, before the text is written. A handler run from the pump may start a
// nested analysis; what this one writes next was formatted from its own result.
class PumpingDisplay : public core::AnalysisDisplay {
public:
    PumpingDisplay(core::AnalysisDisplay& shown, core::Pump pump) : shown_(shown), pump_(std::move(pump)) {}

    void SetField(core::ResultField field, const std::string& text) override;
    void SetSectionCount(const std::string& text) override { shown_.SetSectionCount(text); }
    void ClearSectionRows() override { shown_.ClearSectionRows(); }
    void AppendSectionRow(const core::SectionRow& row) override;

private:
    void Pump(std::size_t times) const;

    core::AnalysisDisplay& shown_;
    core::Pump pump_;
};
