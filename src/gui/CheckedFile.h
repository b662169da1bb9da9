#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/bytes/InOutError.h"
#include "platform/Scoped.h"

using core::InOutError;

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
