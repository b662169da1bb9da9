#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The name of the first signature in the file at `signsPath` that matches the bytes at
// `offset` in `image`, or "Unknown"; the empty text when there is no such file. The signature
// file is read afresh, and the scan pumps messages as it goes. A signature file that cannot be
// read raises InOutError.
std::string ScanSignatures(const std::string& signsPath, HANDLE image, std::uint32_t offset);
