/*
 * Builds a one-line summary of a file: its name, a colon, then the error, the not-PE wording, or
 * the identification, with the format name as fallback.
 */
#include "cli/Formats.h"
#include "cli/Text.h"

namespace cli {

std::string ToBrief(const FileReport& report) {
    const auto& a = report.analysis;
    std::string what;
    switch (a.outcome) {
    case core::Outcome::Error: what = "error: " + a.error; break;
    case core::Outcome::NotPe: what = NotPeText(a); break;
    case core::Outcome::Analysed:
        what = a.identification ? EightBitToUtf8(*a.identification) : std::string(core::FormatName(a.image->format));
        break;
    }
    return Printable(report.file) + ": " + Printable(what);
}

}  // namespace cli
