#pragma once

#include <windows.h>

#include <string>

// "MZ", a non-zero e_lfanew, and "PE\0\0" there. Raises InOutError when the file cannot be
// opened or ends before a read.
bool IsPEFile(const std::string& path);
// The target of a Shell shortcut, or the absolute form of `path` when it is none.
std::string ResolveShortcut(HWND window, const std::string& path);
