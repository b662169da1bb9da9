/*
 * Examines one file from opening to finished report. AnalyzePath opens the file, reads it through
 * a page cache, runs the core analysis, and passes the report to FindLayout for the findings the
 * options ask for. Hashes and window texts come last. FindLayout takes the image out of the
 * report, so the analysis must already be stored there. A standard exception on the way is turned
 * into an error report instead of reaching the caller.
 */
#include "cli/FileAnalysis.h"

#include <memory>

#include "cli/PageCache.h"
#include "cli/Text.h"
#include "core/PeImage.h"

namespace cli {

namespace fs = std::filesystem;

// Nothing is caught here: a file that cannot be read, or is larger than kSignatureFileLimit,
// reaches the caller as the FileError from ReadSmallFile.
SignatureSet SignatureSet::Read(const fs::path& path) {
    SignatureSet set;
    set.index.emplace(core::ParseSignatures(ReadSmallFile(path, core::kSignatureFileLimit)));
    return set;
}

// The index must be set, as Read leaves it; AnalyzePath tests for it before it calls this.
std::string SignatureSet::Identify(core::ByteView atEntry) const { return index->EntryInformation(atEntry); }

void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report) {
    const auto& analysis = report.analysis;
    // A report without an analysed image is left untouched, so its overlay is not marked as
    // checked either.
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
        layout.signatureChecked = true;
        layout.signature = core::ReadSignature(file, image);
    }
    // The scan needs a scope and both tables. The finding is created before the range is known, so
    // a scan without a match still records what was asked for.
    if (options.deep != DeepScope::None && options.deepSignatures && options.deepAnchors) {
        auto& deep = layout.deep.emplace();
        deep.scope = options.deep;
        if (options.deep == DeepScope::File)
            deep.scanned = {0, file.Size()};
        else if (image.entrySection)
            deep.scanned = core::SectionRawRange(image.sections[*image.entrySection], file.Size());
        if (deep.scanned.size > 0) {
            if (const auto found =
                    core::DeepScanRange(*options.deepSignatures, *options.deepAnchors, file, deep.scanned))
                deep.match = DeepFinding::Match{found->match.Information(), found->match.lineNumber, found->offset};
        }
    }
}

FileReport AnalyzePath(const NativeName& name, const SignatureSet& signs, bool windowTexts, const FileLook& seen,
                       const LayoutOptions& layout) {
    FileReport report;
    report.file = NameText(name);
    try {
        const FileReader reader(name, seen);
        const PageCache file(reader);
        core::EntryIdentifier identify;
        // Without signatures the callback stays empty, and the analysis runs with no
        // identification function.
        if (signs.index) identify = [&](core::ByteView atEntry) { return signs.Identify(atEntry); };
        report.analysis = core::AnalyzeImage(file, identify);
        FindLayout(file, layout, report);
        // Straight from the reader: large reads gain nothing from the page cache.
        if (layout.hashes) report.hashes = core::HashFile(reader);
        if (windowTexts) {
            auto& texts = report.texts.emplace();
            const auto& analysis = report.analysis;
            // The callback ignores its argument and hands back the identification already stored,
            // so the signatures are not searched a second time.
            if (core::ShowAnalysis(analysis, texts, [&](std::uint32_t) -> std::string {
                    return analysis.identification.value_or(core::kSignsNotFound);
                }))
                texts.details = core::DetailValues(analysis.image->ntHeaders);
            else
                texts.error = analysis.fileSize == 0 ? "the file is empty" : "not an MZ executable";
        }
    } catch (const std::exception& e) {
        // Whatever was found before the failure is dropped, so an error report carries no partial
        // findings. The file name was set before the try block and stays.
        report.analysis = core::Analysis{};
        report.analysis.outcome = core::Outcome::Error;
        report.analysis.error = e.what();
        report.texts.reset();
        report.layout = {};
        report.hashes.reset();
    }
    return report;
}

}  // namespace cli
