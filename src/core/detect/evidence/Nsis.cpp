/*
 * Finds the data of an NSIS installer in a file's overlay and reports it with its version if one
 * can be read. DetectNsis tries ReadNsisHeader at each step of the overlay's head and stops at the
 * first header that fits; only then does it read the file before the overlay for the version text.
 */
#include "core/detect/evidence/Nsis.h"

#include <string>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {
constexpr std::uint32_t kNsisSignature = 0xDEADBEEF;
// Its 12 bytes start at offset 8, so the lengths follow at 20 and 24.
constexpr std::string_view kNsisMagic = "NullsoftInst";
// How much of what precedes the overlay is searched for the manifest's version text.
constexpr std::size_t kBeforeOverlay = 2048;
constexpr std::size_t kNsisStep = 512;
}  // namespace

std::optional<NsisHeader> ReadNsisHeader(ByteView bytes) {
    const auto flags = bytes.U32(0);
    const auto signature = bytes.U32(4);
    const auto magic = bytes.Sub(8, kNsisMagic.size());
    const auto headerLength = bytes.U32(20);
    const auto dataLength = bytes.U32(24);
    // All 28 bytes must be there; a header cut short is refused.
    if (!flags || !signature || !magic || !headerLength || !dataLength) return std::nullopt;
    if (*signature != kNsisSignature || AsText(*magic) != kNsisMagic) return std::nullopt;
    return NsisHeader{*flags, *headerLength, *dataLength};
}

bool DetectNsis(const FileSource& file, const Overlay& overlay, ByteView overlayHead, Findings& found) {
    // The installer's own loader looks for its data at 512-byte steps, not only where the
    // image ends.
    std::optional<std::size_t> step;
    for (std::size_t at = 0; at < overlayHead.size() && !step; at += kNsisStep)
        if (ReadNsisHeader(overlayHead.Clamped(at, overlayHead.size() - at))) step = at;
    if (!step) return false;
    // Starts at the file's beginning when less than 2048 bytes precede the overlay, as the
    // unsigned subtraction would wrap. An overlay at 5000 is searched from 2952.
    const std::uint64_t before = overlay.range.offset > kBeforeOverlay ? overlay.range.offset - kBeforeOverlay : 0;
    const auto tail = ReadClamped(file, before, static_cast<std::size_t>(overlay.range.offset - before));
    auto version = FindVersionAfter(ByteView(tail), "Nullsoft Install System v", "<-\" ");
    // The installer is reported even without a version, as the data alone identifies it.
    found.Add(
        DetectionKind::Installer, "NSIS", version.value_or(""),
        "NSIS data (\"NullsoftInst\") " +
            (*step == 0 ? std::string("at the overlay's start") : std::to_string(*step) + " bytes into the overlay") +
            ", file offset " + HexNumber(static_cast<std::uint32_t>(overlay.range.offset + *step)));
    if (version)
        found.Add(DetectionKind::Installer, "NSIS", "",
                  "\"Nullsoft Install System v" + *version + "\" in the manifest");
    return true;
}

}  // namespace core
