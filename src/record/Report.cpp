#include "record/Report.h"

#include <cstdio>

#include "record/Text.h"

namespace record {

const char* OutcomeName(core::Outcome outcome) {
    switch (outcome) {
    case core::Outcome::Analysed: return "analysed";
    case core::Outcome::NotPe: return "not_pe";
    case core::Outcome::Error: break;
    }
    return "error";
}

const char* PackedReasonName(core::PackedReason reason) {
    switch (reason) {
    case core::PackedReason::HighEntropySection: return "high_entropy_section";
    case core::PackedReason::EntryInEmptySection: return "entry_in_empty_section";
    case core::PackedReason::EntryNotExecutable: return "entry_not_executable";
    case core::PackedReason::EntryInWritableSection: return "entry_in_writable_section";
    case core::PackedReason::None: break;
    }
    return "";
}

const char* DeepScopeName(DeepScope scope) {
    switch (scope) {
    case DeepScope::Section: return "section";
    case DeepScope::File: return "file";
    case DeepScope::None: break;
    }
    return "";
}

std::string HexText(std::uint64_t value) {
    const int digits = value >> 32 ? 16 : 8;
    std::string text(2 + static_cast<std::size_t>(digits), '0');
    text[1] = 'x';
    for (int i = 0; i < digits; ++i)
        text[static_cast<std::size_t>(2 + i)] = "0123456789ABCDEF"[value >> 4 * (digits - 1 - i) & 0xF];
    return text;
}

std::string EntropyText(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string EntrySectionName(const core::PeImage& image) {
    return image.entrySection ? EightBitToUtf8(image.sections[*image.entrySection].name) : std::string();
}

std::string NotPeText(const core::Analysis& analysis) {
    if (analysis.fileSize == 0) return "not a PE image (empty)";
    if (analysis.image) return "not a PE image (MZ without a PE signature)";
    return "not a PE image";
}

std::string DetectionText(const core::Detection& detection) {
    auto text = EightBitToUtf8(detection.name);
    if (!detection.version.empty()) text += " (" + EightBitToUtf8(detection.version) + ")";
    return text;
}

std::string DetectionsText(const std::vector<core::Detection>& detections) {
    std::string text;
    for (const auto& d : detections) {
        if (!text.empty()) text += "; ";
        text += std::string(core::DetectionKindName(d.kind)) + ": " + DetectionText(d);
    }
    return text;
}

void FillWindowTexts(FileReport& report) {
    auto& texts = report.texts.emplace();
    const auto& analysis = report.analysis;
    if (core::ShowAnalysis(analysis, texts, [&](std::uint32_t) -> std::string {
            return analysis.identification.value_or(core::kSignsNotFound);
        }))
        texts.details = core::DetailValues(analysis.image->ntHeaders);
    else
        texts.error = analysis.fileSize == 0 ? "the file is empty" : "not an MZ executable";
}

std::string SignatureState(const LayoutFindings& layout) {
    if (!layout.signature) return "unsigned";
    const auto& s = *layout.signature;
    const std::string unsignedTail = s.bytesAfterTable ? ", unsigned data after the certificate table" : "";
    if (layout.signatures.size() > 1) {
        std::string digests;
        for (const auto& one : layout.signatures)
            digests += (digests.empty() ? "" : ", ") + one.digestAlgorithm +
                       (!one.digestMatches   ? " not checked"
                        : *one.digestMatches ? " ok"
                                             : " does NOT match");
        return "signed, " + std::to_string(layout.signatures.size()) + " signatures: " + digests + unsignedTail;
    }
    if (!s.digestMatches) return "signed, digest not checked" + unsignedTail;
    return "signed, " + s.digestAlgorithm + (*s.digestMatches ? " digest ok" : " digest does NOT match") + unsignedTail;
}

bool SignatureFails(const LayoutFindings& layout) {
    if (layout.signature && layout.signature->digestMatches == false) return true;
    // Bytes behind the certificate table are signed by nobody, whatever the digest says.
    if (layout.signature && layout.signature->bytesAfterTable != 0) return true;
    for (const auto& one : layout.signatures)
        if (one.digestMatches == false) return true;
    return false;
}

}  // namespace record
