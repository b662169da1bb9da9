#include "core/detect/Detections.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <span>

#include "core/bytes/ImageReader.h"
#include "core/detect/Findings.h"
#include "core/detect/Marks.h"
#include "core/detect/Toolchain.h"
#include "core/detect/evidence/Clr.h"
#include "core/detect/evidence/Delphi.h"
#include "core/detect/evidence/DotnetHost.h"
#include "core/detect/evidence/Inno.h"
#include "core/detect/evidence/Msvc.h"
#include "core/detect/evidence/Nsis.h"
#include "core/detect/evidence/Upack.h"
#include "core/detect/evidence/Upx.h"
#include "core/directories/ClrHeader.h"
#include "core/directories/Imports.h"
#include "core/directories/Resources.h"
#include "core/directories/VersionInfo.h"
#include "core/headers/FileLayout.h"
#include "core/headers/RichHeader.h"

namespace core {

namespace {

constexpr std::size_t kHeadersPage = 4096;

// What the plan's steps share: the file, what was read of it once, and what was found so far.
struct Evidence {
    const FileSource& file;
    const PeImage& image;
    const std::optional<std::string>& identification;
    const std::optional<Overlay>& overlay;
    ByteView overlayHead;
    ByteView page;  // the headers' page
    const std::optional<RichHeader>& rich;
    Findings found;
    // The reader of what the directories point at, made only where one is asked.
    std::optional<ImageReader> reader;

    ImageReader& Reader() { return reader ? *reader : reader.emplace(file, image); }
    bool HasDirectory(DirectorySlot slot) const {
        return image.headers.dataDirectories[static_cast<std::size_t>(slot)].virtualAddress != 0;
    }
    // Symbols a linker left are no installer's or archive's data.
    bool HasOverlayData() const { return overlay && !overlay->symbolTable; }
    bool Wrapped() const { return found.Has(DetectionKind::Packer) || found.Has(DetectionKind::Protector); }
    bool Has(DetectionKind kind) const { return found.Has(kind); }
};

// The plan: each step reads one kind of evidence, in this order and when its condition holds.
// What the headers' page, the section table and the overlay's start tell comes first (a batch
// has read them already); the import table and the version block cost reads all over the
// image and are asked only what the cheaper evidence left open.
struct Step {
    bool (*when)(const Evidence&);
    void (*read)(Evidence&);
};
bool Always(const Evidence&) { return true; }
constexpr Step kPlan[] = {
    {Always,
     [](Evidence& e) {
         if (e.rich)
             for (auto& d :
                  MsvcDetections(*e.rich, {e.image.headers.majorLinkerVersion, e.image.headers.minorLinkerVersion}))
                 e.found.Add(d.kind, d.name, d.version, d.evidence.front());
     }},
    {Always, [](Evidence& e) { DetectSections(e.image, e.found); }},
    {Always, [](Evidence& e) { DetectUpack(e.page, e.image, e.found); }},
    {Always, [](Evidence& e) { DetectUpx(e.page, e.image, e.found); }},
    {[](const Evidence& e) { return e.HasOverlayData(); },
     [](Evidence& e) {
         if (!DetectNsis(e.file, *e.overlay, e.overlayHead.Clamped(0, kOverlayHeadSize), e.found))
             DetectSfxArchive(*e.overlay, e.found);
     }},
    {Always, [](Evidence& e) { DetectFromSignature(e.identification, e.found); }},
    {[](const Evidence& e) { return e.HasDirectory(DirectorySlot::ClrRuntime); },
     [](Evidence& e) { DetectClr(ReadClrHeader(e.Reader()), e.found); }},
    // .NET's apphost is a Microsoft-built program: looked for where a Rich header is.
    {[](const Evidence& e) { return e.rich && !e.Wrapped() && !e.HasDirectory(DirectorySlot::ClrRuntime); },
     [](Evidence& e) { DetectDotnetHost(e.Reader(), e.file.Size(), e.found); }},
    // An entry-point signature that names Inno Setup's loader gives no version: the table does.
    {[](const Evidence& e) { return e.HasOverlayData() && !e.found.HasOther(DetectionKind::Installer, "Inno Setup"); },
     [](Evidence& e) { DetectInno(e.file, e.page, e.Reader(), e.found); }},
    {[](const Evidence& e) { return !e.Wrapped(); },
     [](Evidence& e) { DetectToolchain(e.file, e.image, e.page, e.rich, e.found); }},
    {[](const Evidence& e) {
         const auto& headers = e.image.headers;
         return !e.Wrapped() && !e.rich && headers.majorLinkerVersion == kBorlandLinkerMajor &&
                headers.minorLinkerVersion == kBorlandLinkerMinor && e.HasDirectory(DirectorySlot::Resource) &&
                !e.Has(DetectionKind::Compiler);
     },
     [](Evidence& e) { DetectDelphi(e.image, e.Reader(), e.found); }},
    {[](const Evidence& e) {
         return !e.Wrapped() && e.HasDirectory(DirectorySlot::Import) && !e.Has(DetectionKind::Compiler) &&
                !e.Has(DetectionKind::Runtime);
     },
     [](Evidence& e) { DetectImports(ReadImports(e.Reader()), e.found); }},
    {[](const Evidence& e) {
         return e.HasOverlayData() && e.HasDirectory(DirectorySlot::Resource) && !e.Has(DetectionKind::Installer) &&
                !e.Has(DetectionKind::SfxArchive);
     },
     [](Evidence& e) {
         std::vector<std::string> notes;
         if (const auto version = ReadVersionResource(e.Reader(), notes)) DetectVersionInfo(*version, e.found);
     }},
};

}  // namespace

std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification) {
    if (!image.IsPe()) return {};
    ReadBytes head;
    const auto overlay = FindOverlay(file, image, kOverlayHeadSize, head);
    return DetectOrigin(file, image, identification, overlay, ByteView(head));
}

std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification,
                                    const std::optional<Overlay>& overlay, ByteView overlayHead) {
    if (!image.IsPe()) return {};
    // The page is read once here: the Rich header, UPX's pack header, Upack's mark and Inno's
    // pointer lie in it (a Rich header behind a DOS stub longer than the page is read apart).
    // Looked at where the source holds it (a batch's reader keeps it from the headers' read),
    // else read into the stack: a batch asks this of every file, and a page from the heap cost
    // as much as the copy.
    std::array<std::uint8_t, kHeadersPage> read;
    const auto held = file.Held(0, kHeadersPage);
    const ByteView page = held ? *held : ByteView(std::span<const std::uint8_t>(read.data(), file.ReadAt(0, read)));
    const auto rich = image.ntHeadersOffset <= page.size()
                          ? ReadRichHeader(page.Clamped(0, image.ntHeadersOffset), RichHash::None)
                          : ReadRichHeader(file, image, RichHash::None);
    Evidence evidence{file, image, identification, overlay, overlayHead, page, rich, {}, std::nullopt};
    for (const auto& step : kPlan)
        if (step.when(evidence)) step.read(evidence);
    return evidence.found.Take();
}

}  // namespace core
