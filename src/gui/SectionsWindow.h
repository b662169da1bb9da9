#pragma once

#include "gui/SectionsWindow.layout.h"
#include "forms/Controls.h"
#include "forms/Form.h"

// Lists the section table of the last analysed image; the analysis writes its rows.
class SectionsWindow : public forms::Form {
public:
    SectionsWindow();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    SECTIONS_WINDOW_CONTROLS(X)
#undef X

    // Writes the headings and shows the viewer modally.
    void ShowSections();
};

extern SectionsWindow* TheSectionsWindow;
