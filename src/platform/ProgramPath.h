#pragma once

#include <filesystem>

// The full path of the running executable; empty when the system cannot tell.
std::filesystem::path ProgramPath();
