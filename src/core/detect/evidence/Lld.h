#pragma once

#include <cstdint>

#include "core/bytes/ByteView.h"

namespace core {

// Whether the headers' page holds the DOS program LLVM's LLD writes, byte for byte, with the NT
// headers right after it (`ntHeadersOffset`, the DOS header's e_lfanew).
bool HasLldDosProgram(ByteView page, std::uint32_t ntHeadersOffset);

}  // namespace core
