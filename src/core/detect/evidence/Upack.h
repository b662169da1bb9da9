#pragma once

#include "core/bytes/ByteView.h"
#include "core/detect/Findings.h"
#include "core/headers/PeImage.h"

namespace core {

// Upack writes "KERNEL32.DLL" inside the DOS header and puts the NT headers at offset 0x10.
void DetectUpack(ByteView page, const PeImage& image, Findings& found);

}  // namespace core
