/*
 * Turns a CLR header, where there is one, into a single runtime finding whose evidence text grows
 * with the flags that are set.
 */
#include "core/detect/evidence/Clr.h"

#include <algorithm>
#include <string>

namespace core {

void DetectClr(const std::optional<ClrHeader>& clr, Findings& found) {
    if (!clr) return;
    std::string evidence = "CLR header, runtime " + std::to_string(clr->majorRuntimeVersion) + "." +
                           std::to_string(clr->minorRuntimeVersion);
    if (clr->flags & kClrIlOnly) evidence += ", IL only";
    if (clr->flags & kClr32BitRequired) evidence += ", 32-bit required";
    if (clr->flags & kClr32BitPreferred) evidence += ", 32-bit preferred";
    std::string version;
    if (clr->metadataVersion) {
        const auto& v = *clr->metadataVersion;
        // Only non-empty text of characters 0x21 to 0x7E is reported; a space or control character
        // leaves the version empty, and the finding is still added.
        if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            version = v;
            evidence += "; metadata version \"" + v + "\"";
        }
    }
    found.Add(DetectionKind::Runtime, ".NET (CLR)", version, evidence);
}

}  // namespace core
