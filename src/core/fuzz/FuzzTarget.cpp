// Feeds arbitrary bytes to the analysis and to the signature reader: whatever a file holds,
// every read must stay inside it. The same bytes, read as a signature file, also build the
// signature index, which must answer exactly as the line scan does, and whose deep scan must
// find the same match whether the bytes come whole or in pieces, with or without its anchors.
// The image's layout (entropy, overlay, loader offset) is read from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DeepScan.h"
#include "core/Detections.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/FileLayout.h"
#include "core/PeImage.h"
#include "core/SignatureIndex.h"
#include "core/Signatures.h"
#include "core/testing/RecordingDisplay.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView file({data, size});
    const auto signatures = core::ParseSignatures(file.bytes());
    const core::SignatureIndex index(signatures);
    core::NtHeaders32 headers;
    core::testing::RecordingDisplay display;
    core::Analyze(file, headers, display, nullptr, [&](std::uint32_t offset) {
        const auto atEntry = file.Clamped(offset, core::kEntryBufferSize);
        auto information = core::MatchSignatures(signatures, atEntry, nullptr);
        Require(index.EntryInformation(atEntry) == information);
        return information;
    });
    (void)core::DetailValues(headers, nullptr);
    const core::MemorySource source(file);
    if (const auto image = core::ReadPeImage(source); image && image->IsPe()) {
        const auto entropy = core::MeasureEntropy(source, *image);
        Require(entropy.file >= 0 && entropy.file <= 8 && entropy.sections.size() == image->sections.size());
        if (const auto overlay = core::FindOverlay(source, *image))
            Require(overlay->range.size > 0 && overlay->range.End() == size);
        (void)core::LoaderEntryOffset(*image);
        // Every detection names something and says why.
        for (const auto& detection : core::DetectOrigin(source, *image, "Unknown"))
            Require(!detection.name.empty() && !detection.evidence.empty());
    }
    // The evidence readers on the bytes as they come, wherever they would look.
    if (const auto rich = core::ReadRichHeader(file)) {
        Require(rich->entries.size() <= size / 8);
        for (const auto& detection : core::MsvcDetections(*rich)) Require(!detection.evidence.empty());
    }
    if (const auto go = core::ReadGoBuildInfo(file)) Require(go->offset < size && go->version.size() <= 64);
    Require(core::FindGccVersions(file).size() <= 8);
    (void)core::ReadUpxInfo(file);
    (void)core::ReadNsisHeader(file);
    (void)core::FindVersionAfter(file, "Inno Setup Setup Data (", ")");

    for (const std::size_t offset : {std::size_t{0}, size / 2}) {
        const auto atEntry = file.Clamped(offset, core::kEntryBufferSize);
        Require(index.EntryInformation(atEntry) == core::MatchSignatures(signatures, atEntry, nullptr));
    }
    const auto whole = core::DeepScan(index, file);
    core::DeepScanner scanner(index);
    const std::size_t piece = 1 + size % 61;
    for (std::size_t at = 0; at < size; at += piece) {
        if (scanner.Feed(file.Clamped(at, piece).bytes())) break;
    }
    const auto streamed = scanner.Finish();
    Require(whole.has_value() == streamed.has_value());
    const core::DeepAnchors anchors(index);
    const auto anchored = core::DeepScanRange(index, anchors, source, {0, size});
    Require(whole.has_value() == anchored.has_value());
    if (whole) Require(whole->offset == anchored->offset && whole->match.line == anchored->match.line);
    if (whole) {
        Require(whole->offset == streamed->offset && whole->match.line == streamed->match.line);
        const auto there = index.MatchAt(file, static_cast<std::size_t>(whole->offset));
        Require(there && there->line == whole->match.line);
    }
    return 0;
}
