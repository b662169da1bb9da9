#pragma once

#include <vector>

#include "core/detect/Detection.h"
#include "core/headers/RichHeader.h"

namespace core {

// The linker version of the optional header.
struct LinkerVersion {
    int major = 0;
    int minor = 0;
};

// The MSVC tools a Rich header names: compiler, linker, assembler and the Visual Studio release,
// the release decided by the Rich header's builds and the header's linker version together.
std::vector<Detection> MsvcDetections(const RichHeader& rich, LinkerVersion header = {});

}  // namespace core
