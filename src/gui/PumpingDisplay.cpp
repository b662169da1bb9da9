#include "gui/PumpingDisplay.h"

void PumpingDisplay::SetField(core::ResultField field, const std::string& text) {
    switch (field) {
    case core::ResultField::Entrypoint:
    case core::ResultField::FileOffset: Pump(1); break;
    case core::ResultField::FirstBytes: Pump(text.size() / 2); break;
    default: break;  // names and decimal numbers, and Information, whose scan pumps as it goes
    }
    shown_.SetField(field, text);
}

void PumpingDisplay::AppendSectionRow(const core::SectionRow& row) {
    Pump(row.size() - 1);  // every column but the name is a number
    shown_.AppendSectionRow(row);
}

void PumpingDisplay::Pump(std::size_t times) const {
    if (!pump_) return;
    for (std::size_t i = 0; i < times; ++i) pump_();
}
