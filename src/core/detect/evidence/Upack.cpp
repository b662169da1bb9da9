/*
 * Adds a packer finding for Upack only when the NT headers start at 0x10 and the page spells
 * KERNEL32.DLL from offset 2.
 */
#include "core/detect/evidence/Upack.h"

#include "core/detect/evidence/EvidenceText.h"

namespace core {

void DetectUpack(ByteView page, const PeImage& image, Findings& found) {
    if (image.ntHeadersOffset != 0x10) return;
    // Twelve characters from offset 2 end at 14, just short of the NT headers at 16.
    if (const auto name = page.Sub(2, 12); name && AsText(*name) == "KERNEL32.DLL")
        found.Add(DetectionKind::Packer, "Upack", "",
                  "\"KERNEL32.DLL\" inside the DOS header and the NT headers at offset 0x10");
}

}  // namespace core
