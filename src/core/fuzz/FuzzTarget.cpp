// Feeds arbitrary bytes to the analysis and to the signature reader: whatever a file holds,
// every read must stay inside it. The same bytes, read as a signature file, also build the
// signature index, which must answer exactly as the line scan does; the deep scan must find
// the same match whether the bytes come whole or in pieces, and the one every line tried at
// every offset finds.
// The image's layout (entropy, overlay, loader offset) is read from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DeepScan.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/FileLayout.h"
#include "core/PeImage.h"
#include "core/SignatureIndex.h"
#include "core/Signatures.h"
#include "core/testing/PlainDeepScan.h"
#include "core/testing/RecordingDisplay.h"

namespace {

// Offsets times lines for which the plain search runs.
constexpr std::size_t kPlainBudget = std::size_t{1} << 20;

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView file({data, size});
    const auto signatures = core::ParseSignatures(file.bytes());
    const core::SignatureIndex index(signatures);
    const core::MemorySource source(file);
    const auto analysis =
        core::AnalyzeImage(source, [&](core::ByteView atEntry) { return index.EntryInformation(atEntry); });
    core::testing::RecordingDisplay display;
    core::ShowAnalysis(analysis, display, [&](std::uint32_t offset) {
        const auto atEntry = file.Clamped(offset, core::kEntryBufferSize);
        auto information = core::MatchSignatures(signatures, atEntry, nullptr);
        Require(index.EntryInformation(atEntry) == information);
        Require(analysis.identification == information);
        return information;
    });
    if (analysis.image) (void)core::DetailValues(analysis.image->ntHeaders);
    if (const auto image = core::ReadPeImage(source); image && image->IsPe()) {
        const auto entropy = core::MeasureEntropy(source, *image);
        Require(entropy.file >= 0 && entropy.file <= 8 && entropy.sections.size() == image->sections.size());
        if (const auto overlay = core::FindOverlay(source, *image))
            Require(overlay->range.size > 0 && overlay->range.End() == size);
        (void)core::LoaderEntryOffset(*image);
    }

    for (const std::size_t offset : {std::size_t{0}, size / 2}) {
        const auto atEntry = file.Clamped(offset, core::kEntryBufferSize);
        Require(index.EntryInformation(atEntry) == core::MatchSignatures(signatures, atEntry, nullptr));
    }
    const core::DeepAnchors anchors(index);
    const auto whole = core::DeepScanRange(index, anchors, source, {0, size});
    core::AnchoredDeepScanner scanner(index, anchors);
    const std::size_t piece = 1 + size % 61;
    for (std::size_t at = 0; at < size; at += piece) {
        if (scanner.Feed(file.Clamped(at, piece).bytes())) break;
    }
    const auto streamed = scanner.Finish();
    Require(whole.has_value() == streamed.has_value());
    if (whole) {
        Require(whole->offset == streamed->offset && whole->match.line == streamed->match.line);
        const auto there = index.MatchAt(file, static_cast<std::size_t>(whole->offset));
        Require(there && there->line == whole->match.line);
    }
    // Every line at every offset, where that stays quick: the anchors may only skip offsets
    // at which nothing matches.
    if (size * signatures.lines.size() <= kPlainBudget) {
        const auto plain = core::testing::DeepByDigits(signatures, file.bytes());
        Require(plain.has_value() == whole.has_value());
        if (plain) Require(plain->first == whole->offset && plain->second == whole->match.line);
    }
    return 0;
}
