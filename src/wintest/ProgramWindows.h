#pragma once

#include "gui/App.h"

// The program's own windows, started once for the whole GUI test run, as the program starts
// them (gui/MainWindow_gui_test.cpp).
QuarnelWindows& Program();
