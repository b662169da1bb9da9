#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/bytes/ByteView.h"

namespace core {

// Go's pclntab header: a magic of its release range, two zero bytes, the instruction quantum
// (1, 2 or 4) and the pointer size (4 or 8). A Go program keeps it even where the linker
// wrote no build information; the runtime's version text ("go1.26.5") stands beside it in the
// read-only data.
struct GoPclntab {
    std::size_t offset = 0;  // of the header, in the bytes given
    int firstMinor = 0;      // the releases its magic stands for: go1.<first> to go1.<last>
    int lastMinor = 0;
    std::string version;  // the one version text of that range in the bytes; empty if none or several
};
std::optional<GoPclntab> FindGoPclntab(ByteView bytes);

}  // namespace core
