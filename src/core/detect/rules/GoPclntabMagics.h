#pragma once

#include <cstdint>

namespace core::rules {

// The magic that opens Go's pclntab (the runtime's table of functions and lines), as each
// range of releases wrote it (Go's own runtime/symtab.go and debug/gosym name them), and the
// releases' minor numbers.
struct GoPclntabMagic {
    std::uint32_t magic;
    int firstMinor;  // go1.<firstMinor>
    int lastMinor;   // go1.<lastMinor>; kGoLatestMinor for the current layout
};
inline constexpr int kGoLatestMinor = 99;
inline constexpr GoPclntabMagic kGoPclntabMagics[] = {
    {0xFFFFFFFB, 2, 15},
    {0xFFFFFFFA, 16, 17},
    {0xFFFFFFF0, 18, 19},
    {0xFFFFFFF1, 20, kGoLatestMinor},
};

}  // namespace core::rules
