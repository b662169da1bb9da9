/*
 * Shows the section list as a modal viewer whose Close button is wired in the constructor; each
 * showing rewrites the six headings and leaves the rows alone.
 */
#include "gui/SectionsWindow.h"

TSectForm* SectForm = nullptr;

TSectForm::TSectForm()
    : Form("TSectForm", " Section Viewer", kSectFormWidth, kSectFormHeight, forms::BorderStyle::ToolWindow) {
    Button1.OnClick = [this] { Button1Click(); };
}

void TSectForm::ShowSections() {
    constexpr const char* kHeadings[] = {"Name", "V. Offset", "V. Size", "R. Offset", "R. Size", "Flags"};
    for (int column = 0; column < 6; ++column) SectionInfo.SetHeading(column, kHeadings[column]);
    ShowModal();
}

void TSectForm::Button1Click() { Close(); }
