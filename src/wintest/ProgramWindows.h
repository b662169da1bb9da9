#pragma once

#include "gui/App.h"

// The program's own windows, started once for the whole run of a GUI test program, as the
// program starts them (wintest/ProgramWindows.cpp).
QuarnelWindows& Program();
