#pragma once

#include <windows.h>

#include <string>

#include "PeImage.h"

// The NT headers of the last analysed file; the details window shows them.
extern core::NtHeaders32 NtHeaders;
// Beside the program: the signature file and the plug-ins folder.
extern std::string SignsPath;
extern std::string PluginsDir;

// Analyses the file at `path` into `display`, pumping messages as it goes. A file that cannot
// be opened or mapped, or that is no "MZ" file, changes nothing. Errors reading the signature
// file are raised after the file is released.
void AnalyzeFile(const std::string& path, core::AnalysisDisplay& display);
