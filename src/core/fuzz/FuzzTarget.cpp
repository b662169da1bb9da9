// Feeds arbitrary bytes to the analysis and to the signature reader: whatever a file holds,
// every read must stay inside it. The same bytes, read as a signature file, also build the
// signature index, which must answer exactly as the line scan does; the deep scan must find
// the same match whether the bytes come whole or in pieces, and the one every line tried at
// every offset finds.
// The image's layout (entropy, overlay, loader offset, each section's entropy checked against
// its own bytes) is read from the same bytes; and the bytes' own runs, as families of deep
// signatures sharing one anchor, are looked for as the plain search finds them. What lies
// beyond the headers has a target of its own (ImageFuzzTarget.cpp), many times faster.
// ssdeep's hash of the bytes must be the same however they are cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/digest/FuzzyHash.h"
#include "core/signatures/DeepScan.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/headers/FileLayout.h"
#include "core/headers/PeImage.h"
#include "core/signatures/SignatureIndex.h"
#include "core/signatures/Signatures.h"
#include "core/testing/PlainDeepScan.h"
#include "core/testing/RecordingDisplay.h"

namespace {

// Offsets times lines for which the plain search runs.
constexpr std::size_t kPlainBudget = std::size_t{1} << 20;

void Require(bool holds) {
    if (!holds) std::abort();
}

// The plain search's answer (offset, line) and a deep scan's are the same.
void RequireSameAnswer(const core::testing::PlainFound& plain, const std::optional<core::DeepMatch>& scanned) {
    Require(plain.has_value() == scanned.has_value());
    if (plain) Require(plain->first == scanned->offset && plain->second == scanned->match.line);
}

// A family of signatures that share a run of the data's own bytes, as many as the input's
// first byte says, with tails taken from the data or made of its commonest bytes: many of
// them share one anchor. The anchored scan must find what the plain search finds.
void DeepScanFamilies(core::ByteView file) {
    const auto bytes = file.bytes();
    if (bytes.size() < 8) return;
    static const char kDigits[] = "0123456789ABCDEF";
    const auto hex = [](std::uint8_t b) { return std::string{kDigits[b >> 4], kDigits[b & 0xF]}; };
    const std::size_t variants = 1 + bytes[0] % 48;
    const std::size_t runAt = bytes[1] % bytes.size(), runSize = 1 + bytes[2] % 40;
    std::string run;
    for (std::size_t i = runAt; i < runAt + runSize && i < bytes.size(); ++i)
        run += bytes[3] >> (i % 8) & 1 ? "::" : hex(bytes[i]);
    std::string signs;
    for (std::size_t v = 0; v < variants; ++v) {
        const std::uint8_t seed = bytes[(4 + v) % bytes.size()];
        std::string tail;
        for (std::size_t i = 0; i < 1u + seed % 4u; ++i) {
            const std::uint8_t b = bytes[(runAt + runSize + v + i) % bytes.size()];
            tail += seed & 0x10 ? hex(b) : seed & 0x20 ? hex(b & 0x80 ? 0xFF : 0x00) : hex(b).substr(0, 1) + ":";
        }
        signs += "[V" + std::to_string(v) + "=" + run + tail + "]\n";
    }
    const core::SignatureIndex index(
        core::ParseSignatures({reinterpret_cast<const std::uint8_t*>(signs.data()), signs.size()}));
    const core::DeepAnchors anchors(index);
    const auto anchored = core::DeepScanRange(index, anchors, core::MemorySource(file), {0, bytes.size()});
    RequireSameAnswer(core::testing::DeepByDigits(index.signatures(), bytes), anchored);
}

std::optional<std::string> FuzzyHashInPieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
    core::FuzzyHash hash(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    return hash.Final();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView file({data, size});
    const auto fuzzy = FuzzyHashInPieces(file.bytes(), std::max<std::size_t>(size, 1));
    Require(fuzzy && FuzzyHashInPieces(file.bytes(), size ? 1 + data[size - 1] % 19 : 1) == fuzzy);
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
        // Each figure is its own range's, counted from running counts; a section has none only
        // without raw data or past the cap of distinct ranges, which an input this size never reaches.
        for (std::size_t k = 0; k < image->sections.size(); ++k) {
            const auto range = core::SectionRawRange(image->sections[k], size);
            Require(entropy.sections[k].has_value() == (range.size > 0));
            if (!entropy.sections[k]) continue;
            core::ByteHistogram histogram;
            histogram.Add(
                file.Clamped(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.size)).bytes());
            Require(*entropy.sections[k] == histogram.Entropy());
        }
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
        RequireSameAnswer(core::testing::DeepByDigits(signatures, file.bytes()), whole);
    }
    DeepScanFamilies(file);
    return 0;
}
