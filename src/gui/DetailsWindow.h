#pragma once

#include <array>
#include <vector>

#include "gui/DetailsWindow.layout.h"
#include "core/display/AnalysisDisplay.h"
#include "core/bytes/HexText.h"
#include "forms/Controls.h"
#include "forms/Form.h"

// The 26 values of `headers`, pumping once for each number formatted (the 64-bit layout has
// no BaseOfData), all before any field is written: a nested opening of the window from the
// pump then leaves one record's values, not a mix.
std::vector<core::DetailValue> FormatDetails(const core::NtHeaders32& headers, const core::Pump& pump);

// Shows 26 header and data-directory values of the last analysed image.
class DetailsWindow : public forms::Form {
public:
    DetailsWindow();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    DETAILS_WINDOW_CONTROLS(X)
#undef X

    // Fills the 26 fields from `headers` and shows the window modally.
    void ShowDetails(const core::NtHeaders32& headers);
    std::array<forms::Edit*, core::kDetailCount> Fields();
};

extern DetailsWindow* TheDetailsWindow;
