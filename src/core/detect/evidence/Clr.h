#pragma once

#include <optional>

#include "core/detect/Findings.h"
#include "core/directories/ClrHeader.h"

namespace core {

// .NET: the CLR header's runtime version, its flags and the metadata's version text.
void DetectClr(const std::optional<ClrHeader>& clr, Findings& found);

}  // namespace core
