/*
 * Analyses one file and gathers the results in a FileReport. AnalyzePath opens the file, has the
 * core read the image and identify its entry point, and lets FindLayout add what the options ask
 * for. The order matters: the chain verdict needs the signature FindLayout stored, and HashReport
 * takes its ranges from the analysed image. These steps read through a page cache, except hashing,
 * which uses the reader itself. A standard exception at any step turns the report into an error.
 */
#include "record/FileAnalysis.h"

#include <memory>

#include "record/PageCache.h"
#include "record/Text.h"
#include "record/TrustCheck.h"
#include "core/bytes/HexText.h"
#include "core/headers/PeImage.h"

namespace record {

namespace fs = std::filesystem;

namespace {

// What the commonest verdicts on a signed file mean, for a system that has no text for them
// (Wine): the system's own text where it has one.
std::string TrustStatusText(std::uint32_t status) {
    static const struct {
        std::uint32_t status;
        const char* text;
    } kKnown[] = {
        {0x800B0100, "no signature was present in the subject"},                   // TRUST_E_NOSIGNATURE
        {0x80096010, "the digital signature of the object did not verify"},        // TRUST_E_BAD_DIGEST
        {0x800B0109, "the certificate chain ends in a root that is not trusted"},  // CERT_E_UNTRUSTEDROOT
        {0x800B010A, "a certificate chain could not be built to a trusted root"},  // CERT_E_CHAINING
        {0x800B0101, "a required certificate is not within its validity period"},  // CERT_E_EXPIRED
        {0x800B0111, "the certificate was explicitly marked as untrusted"},        // TRUST_E_EXPLICIT_DISTRUST
        {0x800B0004, "the subject is not trusted for the specified action"},       // TRUST_E_SUBJECT_NOT_TRUSTED
    };
#ifdef _WIN32
    auto text = WindowsErrorMessage(status);
    // WindowsErrorMessage is taken to have no text when it gives just "error " and the decimal
    // number; then the table is tried.
    if (text != "error " + std::to_string(status)) return text;
#endif
    for (const auto& known : kKnown)
        if (known.status == status) return known.text;
    // The caller adds the number, so an unknown status still reads as "untrusted: status (0x...)".
    return "status";
}

// The system's verdict on a signed file, as the record's "chain" gives it. Never "trusted" for a
// file whose digest was seen not to match the signed one: Wine's wintrust does not always
// compare it.
std::string ChainVerdict(const NativeName& name, const core::SignatureReport& signature) {
    const auto judgement = core::JudgeSignature(signature, ExtendedName(name), JudgeSignedFileApart);
    // A reason for not asking comes first, then a missing status. Both read as not checked, never
    // as untrusted: without an answer nothing is known against the file.
    if (judgement.notAsked) return std::string(core::kChainNotChecked) + ": " + *judgement.notAsked;
    const auto status = judgement.status;
    if (!status) return core::kChainNotChecked;
    if (*status == 0 && signature.digestMatches == false)
        return "untrusted: the system accepts the signature, but the file's digest does not match the signed digest";
    if (*status == 0) return "trusted";
    // Status 0x800B0109, where the system has no text, gives "untrusted: the certificate chain
    // ends in a root that is not trusted" and then the number in hex.
    return "untrusted: " + TrustStatusText(*status) + " (0x" + core::HexDwordText(*status) + ")";
}

}  // namespace

SignatureSet SignatureSet::Read(const fs::path& path) {
    SignatureSet set;
    set.index.emplace(core::ParseSignatures(ReadSmallFile(path, core::kSignatureFileLimit)));
    return set;
}

// Needs a set whose index is filled, as Read leaves it; AnalyzePath tests for that before it calls
// this.
std::string SignatureSet::Identify(core::ByteView atEntry) const { return index->EntryInformation(atEntry); }

void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report) {
    const auto& analysis = report.analysis;
    // Anything but an analysed image leaves the layout untouched, so overlayChecked is not set for
    // it.
    if (analysis.outcome != core::Outcome::Analysed || !analysis.image) return;
    const auto& image = *analysis.image;
    auto& layout = report.layout;
    layout.overlay = analysis.overlay;  // the analysis looked for it
    layout.overlayChecked = true;
    if (options.entropy) layout.entropy = core::MeasureEntropy(file, image);
    if (options.details.Any())
        report.analysis.details =
            std::make_shared<const core::ImageDetails>(core::ReadImageDetails(file, image, options.details));
    if (options.loaderOffsets) {
        layout.loaderShown = true;
        layout.loaderEntry = core::LoaderEntryOffset(image);
    }
    if (options.signature) {
        // Set even when no signature is found, which tells an unsigned image from one that was not
        // looked at.
        layout.signatureChecked = true;
        layout.signature = core::ReadSignature(file, image);
        if (layout.signature) layout.signatures = core::ReadEverySignature(file, image, *layout.signature);
    }
    if (options.deep != DeepScope::None && options.deepSignatures && options.deepAnchors) {
        // Made before the scan, so that a scan without a match still reports its scope and range.
        auto& deep = layout.deep.emplace();
        deep.scope = options.deep;
        if (options.deep == DeepScope::File)
            deep.scanned = {0, file.Size()};
        else if (image.entrySection)
            deep.scanned = core::SectionRawRange(image.sections[*image.entrySection], file.Size());
        // An empty file or a section without raw bytes has nothing to scan, and `match` is then
        // left as it was made.
        if (deep.scanned.size > 0) {
            if (const auto found =
                    core::DeepScanRange(*options.deepSignatures, *options.deepAnchors, file, deep.scanned))
                deep.match = DeepFinding::Match{found->match.Information(), found->match.lineNumber, found->offset};
        }
    }
}

core::FileHashes HashReport(const core::FileSource& file, const FileReport& report) {
    core::HashPlan plan;
    const auto& image = report.analysis.image;
    // For other files the plan stays empty, with no section ranges and no Authenticode ranges.
    if (report.analysis.outcome == core::Outcome::Analysed && image && image->IsPe()) {
        const auto size = file.Size();
        // One range for each section, in order and without skipping, so that ranges[i] belongs to
        // sections[i].
        for (const auto& section : image->sections) plan.ranges.push_back(core::SectionRawRange(section, size));
        plan.authenticode = core::AuthenticodeRanges(*image, size);
    }
    return core::HashFile(file, plan);
}

FileReport AnalyzePath(const NativeName& name, const SignatureSet& signs, bool windowTexts, const FileLook& seen,
                       const LayoutOptions& layout) {
    FileReport report;
    // Set before the try block, so that an error report names its file too.
    report.file = NameText(name);
    try {
        const FileReader reader(name, seen);
        const PageCache file(reader);
        core::EntryIdentifier identify;
        // Without a signature file `identify` stays as constructed, since Identify would read an
        // empty index. The lambda holds `signs` by reference, which lasts as long as this call.
        if (signs.index) identify = [&](core::ByteView atEntry) { return signs.Identify(atEntry); };
        report.analysis = core::AnalyzeImage(file, identify);
        FindLayout(file, layout, report);
        // The system reads the file again by its name: only a file, not bytes in memory, is judged.
        if (report.layout.signature) report.layout.signature->chain = ChainVerdict(name, *report.layout.signature);
        // Straight from the reader: large reads gain nothing from the page cache.
        if (layout.hashes) report.hashes = HashReport(reader, report);
        if (windowTexts) FillWindowTexts(report);
    } catch (const std::exception& e) {
        // The failure may come late, after the image and layout were filled in. Results found so
        // far are cleared, so that an error never stands beside half an analysis.
        report.analysis = core::Analysis{};
        report.analysis.outcome = core::Outcome::Error;
        report.analysis.error = e.what();
        report.texts.reset();
        report.layout = {};
        report.hashes.reset();
    }
    return report;
}

}  // namespace record
