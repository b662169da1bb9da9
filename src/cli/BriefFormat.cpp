#include "cli/Formats.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {

std::string ToBrief(const FileReport& report) {
    const auto& a = report.analysis;
    std::string what;
    switch (a.outcome) {
    case core::Outcome::Error: what = "error: " + a.error; break;
    case core::Outcome::NotPe: what = NotPeText(a); break;
    case core::Outcome::Analysed:
        what = a.identification ? EightBitToUtf8(*a.identification) : std::string(core::FormatName(a.image->format));
        // Where the entry point's code is not known, the strongest detection still names a maker.
        if (a.identification && *a.identification == "Unknown" && !a.detections.empty()) {
            const auto& strongest = a.detections.front();
            what += "; " + std::string(core::DetectionKindLabel(strongest.kind)) + ": " + DetectionText(strongest);
        }
        break;
    }
    return Printable(report.file) + ": " + Printable(what);
}

}  // namespace cli
