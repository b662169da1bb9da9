#pragma once

// Win32 routines the windows share: the message pump and the hex texts that pump, the
// signature scan over an open image, the PE probe, shortcuts, and checked file input/output.

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "core/InOutError.h"
#include "platform/Scoped.h"

using core::InOutError;

// Takes one message of the calling thread, if any, and dispatches it. The quit message is
// posted again for the main loop and raises forms::Quitting, which ends the caller.
bool PumpMessage();
// Pumps until the thread's queue is empty (or the quit message comes).
void FlushMessages();

std::string HexDword(std::int32_t value);
std::string BytesToHex(std::span<const std::uint8_t> buffer);
std::string SubsystemName(std::uint16_t code);

// The name of the first signature in the file at `signsPath` that matches the bytes at
// `offset` in `image`, or "Unknown"; the empty text when there is no such file. A signature
// file that cannot be read raises InOutError.
std::string ScanSignatures(const std::string& signsPath, HANDLE image, std::uint32_t offset);

// "MZ", a non-zero e_lfanew, and "PE\0\0" there. Raises InOutError when the file cannot be
// opened or ends before a read.
bool IsPEFile(const std::string& path);
// The target of a Shell shortcut, or the absolute form of `path` when it is none.
std::string ResolveShortcut(HWND window, const std::string& path);

// Path helpers over the system's own routines.
std::string ExpandFileName(const std::string& path);
std::string ShortPathName(const std::string& path);  // empty when the system has no short form
std::string ProgramFolder();                         // with its trailing backslash
bool FileExists(const std::string& path);            // a file, not a folder
bool DirectoryExists(const std::string& path);

// A file read with checked input/output: every failure raises InOutError with the system's
// error code, and a read that ends early raises code 100.
class CheckedFile {
public:
    CheckedFile(const std::string& path, DWORD shareMode);
    void Seek(std::uint32_t position);
    void Read(void* buffer, DWORD count);
    std::string ReadAll();

private:
    ScopedHandle handle_;
};
