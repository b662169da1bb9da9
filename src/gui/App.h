#pragma once

#include <functional>

#include "gui/DetailsWindow.h"
#include "gui/MainWindow.h"
#include "gui/ReportWindow.h"
#include "gui/SectionsWindow.h"

// The program's windows: created once at start-up and kept for its whole life.
struct QuarnelWindows {
    MainWindow main;
    DetailsWindow details;
    SectionsWindow sections;
    ReportWindow report;
};

// Initialises the application (COM, common controls, title) and creates the windows in
// start-up order; the main window's FormCreate runs in between.
void StartUp(QuarnelWindows& windows);

// Runs `program` (the start-up and the message loop) so that nothing it throws leaves it: an
// error is shown in the error box and gives the exit status 1; the quit a pump raised gives
// the quit message's exit code.
int RunGuarded(const std::function<int()>& program) noexcept;
