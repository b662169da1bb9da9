#include "cli/Formats.h"
#include "core/detect/Maker.h"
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
        // Where the entry point's code is not known, or is another toolchain's (a Rust program's C
        // runtime start-up code), the evidence's verdict names the maker.
        if (a.identification && core::MakerAddsToIdentification(*a.identification, a.detections)) {
            const auto& strongest = a.detections.front();
            what += "; " + std::string(core::DetectionKindLabel(strongest.kind)) + ": " + core::MakerText(a.detections);
        }
        if (report.layout.signatureChecked) what += "; " + SignatureState(report.layout);
        break;
    }
    return Printable(report.file) + ": " + Printable(what);
}

}  // namespace cli
