#pragma once

#include <array>

#include "gui/DetailsWindow.layout.h"
#include "core/PeImage.h"
#include "forms/Controls.h"
#include "forms/Form.h"

// Shows 26 header and data-directory values of the last analysed image.
class TDetailsForm : public forms::Form {
public:
    TDetailsForm();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    DETAILS_FORM_CONTROLS(X)
#undef X

    // Fills the 26 fields from `headers` and shows the window modally.
    void ShowDetails(const core::NtHeaders32& headers);
    std::array<forms::Edit*, core::kDetailCount> Fields();
    void Button1Click();
};

extern TDetailsForm* DetailsForm;
