// Feeds arbitrary bytes to the readers of what lies beyond the headers (imports, exports,
// resources, version block, debug, TLS, CLR, Rich header, load configuration, signature,
// hashes) and to the detections and their evidence readers: whatever a file holds, each
// reader stays inside it and within its caps, and every detection names something and says
// why. Without the signature index and deep scan of the core target, it runs many times faster.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/detect/Detections.h"
#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/Maker.h"
#include "core/detect/evidence/Delphi.h"
#include "core/detect/evidence/Gcc.h"
#include "core/detect/evidence/Ghc.h"
#include "core/detect/evidence/GoBuildInfo.h"
#include "core/detect/evidence/GoPclntab.h"
#include "core/detect/evidence/Inno.h"
#include "core/detect/evidence/Msvc.h"
#include "core/detect/evidence/Nsis.h"
#include "core/detect/evidence/Rust.h"
#include "core/detect/evidence/Upx.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/directories/ImageDetails.h"
#include "core/headers/PeImage.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView file({data, size});
    const core::MemorySource source(file);
    if (const auto image = core::ReadPeImage(source); image && image->IsPe()) {
        const auto details = core::ReadImageDetails(source, *image, core::DetailGroups::All());
        Require(details.imports->libraries.size() <= core::kMaxImportLibraries);
        Require(details.imports->notes.size() <= core::kMaxNotes + 1);
        if (details.exports) Require(details.exports->functions.size() <= 2 * core::kMaxExports);
        if (details.resources) Require(details.resources->entries.size() <= core::kMaxResourceEntries);
        if (details.tls) Require(details.tls->callbacks.size() <= core::kMaxTlsCallbacks);
        if (details.imports && details.imports->hash) Require(details.imports->hash->size() == 32);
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
    if (const auto rust = core::FindRustMarks(file))
        Require(!rust->sourcePath.empty() && (rust->commit.empty() || rust->commit.size() == 40));
    (void)core::ReadUpxInfo(file);
    (void)core::ReadNsisHeader(file);
    (void)core::FindVersionAfter(file, "Inno Setup Setup Data (", ")");
    if (const auto inno = core::ReadInnoLoaderTable(file)) Require(!inno->layout.empty());
    (void)core::ReadInnoTablePointer(file);
    (void)core::ReadInnoSetupDataVersion(file);
    if (const auto table = core::FindGoPclntab(file)) Require(table->offset < size && table->version.size() <= 64);
    if (const auto ghc = core::FindGhcMarks(file)) Require(ghc->version.size() <= 16);
    (void)core::PackageInfoProducer(file);
    // The release decided with the header's linker version, whatever it says.
    if (const auto rich = core::ReadRichHeader(file); rich && size >= 2) {
        const auto detections = core::MsvcDetections(*rich, {data[0], data[1]});
        (void)core::MakerText(detections);
        (void)core::MakerAddsToIdentification("Microsoft Visual C++ 8.0", detections);
    }
    return 0;
}
