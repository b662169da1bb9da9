#include "gui/SectionsWindow.h"

SectionsWindow* TheSectionsWindow = nullptr;

SectionsWindow::SectionsWindow()
    : Form("TSectForm", " Section Viewer", kSectionsWindowWidth, kSectionsWindowHeight,
           forms::BorderStyle::ToolWindow) {
    closeButton.OnClick = [this] { Close(); };
}

void SectionsWindow::ShowSections() {
    constexpr const char* kHeadings[] = {"Name", "V. Offset", "V. Size", "R. Offset", "R. Size", "Flags"};
    for (int column = 0; column < 6; ++column) sectionGrid.SetHeading(column, kHeadings[column]);
    ShowModal();
}
