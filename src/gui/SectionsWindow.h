#pragma once

#include "gui/SectionsWindow.layout.h"
#include "forms/Controls.h"
#include "forms/Form.h"

// Lists the section table of the last analysed image; the analysis writes its rows.
class TSectForm : public forms::Form {
public:
    TSectForm();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    SECT_FORM_CONTROLS(X)
#undef X

    // Writes the headings and shows the viewer modally.
    void ShowSections();
    void Button1Click();
};

extern TSectForm* SectForm;
