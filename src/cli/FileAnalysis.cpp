#include "cli/FileAnalysis.h"

#include "cli/PageCache.h"
#include "cli/Text.h"
#include "core/PeImage.h"

namespace cli {

namespace fs = std::filesystem;

SignatureSet SignatureSet::Read(const fs::path& path) {
    SignatureSet set;
    set.index.emplace(core::ParseSignatures(ReadSmallFile(path, core::kSignatureFileLimit)));
    return set;
}

std::string SignatureSet::Identify(core::ByteView atEntry) const { return index->EntryInformation(atEntry); }

void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report) {
    const auto& analysis = report.analysis;
    if (analysis.outcome != core::Outcome::Analysed || !analysis.image) return;
    const auto& image = *analysis.image;
    auto& layout = report.layout;
    layout.overlay = core::FindOverlay(file, image);
    layout.overlayChecked = true;
    if (options.entropy) layout.entropy = core::MeasureEntropy(file, image);
    if (options.loaderOffsets) {
        layout.loaderShown = true;
        layout.loaderEntry = core::LoaderEntryOffset(image);
    }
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
        if (signs.index) identify = [&](core::ByteView atEntry) { return signs.Identify(atEntry); };
        report.analysis = core::AnalyzeImage(file, identify);
        FindLayout(file, layout, report);
        if (windowTexts) {
            auto& texts = report.texts.emplace();
            core::NtHeaders32 headers;
            const bool mz =
                file.Size() > 0 &&
                core::Analyze(file, headers, texts, nullptr, [&](std::uint32_t offset) -> std::string {
                    if (!signs.index) return "Signs.txt not found!";
                    return signs.Identify(core::ByteView(core::ReadClamped(file, offset, core::kEntryBytes)));
                });
            if (mz)
                texts.details = core::DetailValues(headers, nullptr);
            else
                texts.error = file.Size() == 0 ? "the file is empty" : "not an MZ executable";
        }
    } catch (const std::exception& e) {
        report.analysis = core::Analysis{};
        report.analysis.outcome = core::Outcome::Error;
        report.analysis.error = e.what();
        report.texts.reset();
        report.layout = {};
    }
    return report;
}

}  // namespace cli
