#pragma once

#include "Quarnel.h"

// The program's own windows, started once for the whole GUI test run, as the program starts
// them (MainForm_test.cpp).
QuarnelWindows& Program();
