#pragma once

// Paths in the 8-bit code page, over the system's own routines.

#include <string>

std::string ExpandFileName(const std::string& path);
std::string ShortPathName(const std::string& path);  // empty when the system has no short form
std::string ProgramFolder();                         // with its trailing backslash
bool FileExists(const std::string& path);            // a file, not a folder
bool DirectoryExists(const std::string& path);
std::wstring WidePath(const std::string& path);  // the same path in the system's wide form
