#pragma once

#include <vector>

#include "core/detect/Detection.h"
#include "core/headers/RichHeader.h"

namespace core {

// The MSVC tools a Rich header names: compiler, linker, assembler and the Visual Studio release.
std::vector<Detection> MsvcDetections(const RichHeader& rich);

}  // namespace core
