#pragma once

// The basics of the load configuration: the security cookie and the control-flow guard.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

inline constexpr std::uint32_t kGuardCfInstrumented = 0x100;
inline constexpr std::uint32_t kGuardCfFunctionTablePresent = 0x400;

struct LoadConfig {
    std::uint32_t size = 0;  // as the structure states it
    // Each field only when the stated size reaches it.
    std::optional<std::uint64_t> securityCookie;  // a virtual address
    std::optional<std::uint64_t> seHandlerTable;
    std::optional<std::uint64_t> seHandlerCount;
    std::optional<std::uint64_t> guardCfCheckFunction;
    std::optional<std::uint64_t> guardCfFunctionTable;
    std::optional<std::uint64_t> guardCfFunctionCount;
    std::optional<std::uint32_t> guardFlags;
    std::vector<std::string> notes;
};

std::optional<LoadConfig> ReadLoadConfig(ImageReader& reader);

}  // namespace core
