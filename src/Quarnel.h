#pragma once

#include "Details.h"
#include "MainUnit.h"
#include "Sections.h"

// The program's three windows: created once at start-up and kept for its whole life.
struct QuarnelWindows {
    TMainForm main;
    TDetailsForm details;
    TSectForm sections;
};

// Initialises the application (COM, common controls, title) and creates the windows in
// start-up order; the main window's FormCreate runs in between.
void StartUp(QuarnelWindows& windows);
