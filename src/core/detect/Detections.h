#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/detect/Detection.h"
#include "core/bytes/FileSource.h"
#include "core/headers/Overlay.h"
#include "core/headers/PeImage.h"
#include "core/headers/RichHeader.h"

namespace core {

// Go's build information block: "\xff Go buildinf:" at a 16-byte boundary, then the version.
struct GoBuildInfo {
    std::size_t offset = 0;  // of the magic, in the bytes given
    std::string version;     // "go1.19.8"; empty in the old layout that holds pointers only
};
std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes);

// The "GCC: (GNU) 12-posix" texts GCC leaves in every object: the versions as written, in the
// order found, each once.
std::vector<std::string> FindGccVersions(ByteView bytes);

// What Rust's standard library leaves in read-only data: its panic texts ("called
// `Option::unwrap()` on a `None` value") and the paths of its sources in panic locations
// ("library/core/src/str/mod.rs"; "src/libcore/..." before Rust 1.47), in official builds under
// the compiler's commit ("/rustc/<40 hex digits>/library/..."), in a distribution's under the
// folder it built from ("/usr/src/rustc-1.63.0/library/..."). Found when a panic text and a
// path of the standard library are both there.
struct RustMarks {
    std::string panicText;   // the first panic text found
    std::string sourcePath;  // the first path of the standard library's sources, as written
    std::string commit;      // the compiler's commit, when a path says it
    std::string version;     // "1.63.0", when a path says it
};
std::optional<RustMarks> FindRustMarks(ByteView bytes);

// UPX's pack header ("UPX!" then version, format, method and level) and the version text the
// packer writes before it.
struct UpxInfo {
    std::string version;  // "3.96"; empty when the text is not there
    std::uint8_t method = 0;
    std::uint8_t level = 0;
};
std::optional<UpxInfo> ReadUpxInfo(ByteView bytes);
const char* UpxMethodName(std::uint8_t method);  // "NRV2B", "NRV2D", "NRV2E", "LZMA"; "" if unknown

// The first header of an NSIS installer's data: flags, 0xDEADBEEF, "NullsoftInst", the header's
// and the whole data's lengths.
struct NsisHeader {
    std::uint32_t flags = 0;
    std::uint32_t headerLength = 0;
    std::uint32_t dataLength = 0;
};
std::optional<NsisHeader> ReadNsisHeader(ByteView bytes);

// The version inside a text such as "Inno Setup Setup Data (5.5.7) (u)" or "Nullsoft Install
// System v3.08": the first occurrence of `prefix` in `bytes`, then what stands up to `end`.
std::optional<std::string> FindVersionAfter(ByteView bytes, std::string_view prefix, std::string_view stops);

// Inno Setup's loader keeps a table of where its parts lie in the file: since 5.1.5 in the
// RCDATA resource 11111, before that behind a pointer at file offset 0x30. The table opens with
// a magic that names its layout; the setup data it points at opens with its version text.
struct InnoLoaderTable {
    std::string_view layout;            // the first version that wrote this layout: "5.1.5"
    std::uint32_t setupDataOffset = 0;  // file offset of "Inno Setup Setup Data (...)"
    std::optional<bool> checksumValid;  // layouts since 4.0.10 end with a CRC-32 of the table
};
std::optional<InnoLoaderTable> ReadInnoLoaderTable(ByteView bytes);
// The older loaders' pointer at file offset 0x30: "Inno", the table's offset, its complement.
std::optional<std::uint32_t> ReadInnoTablePointer(ByteView headers);
// The version in the setup data's opening text, "Inno Setup Setup Data (5.5.7) (u)".
std::optional<std::string> ReadInnoSetupDataVersion(ByteView bytes);
// How much of the overlay's start the detections look into (installers' headers and texts).
inline constexpr std::size_t kOverlayHeadSize = 4096;

// Everything the file tells about its makers, strongest first. `identification` is the entry-point
// signature's name, itself evidence of a packer or installer it names.
std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification);
// The same with the overlay already found (FindOverlay) and its first kOverlayHeadSize bytes
// (fewer where the file ends), which are then not read again.
std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification,
                                    const std::optional<Overlay>& overlay, ByteView overlayHead);

// The MSVC tools a Rich header names: compiler, linker, assembler and the Visual Studio release.
std::vector<Detection> MsvcDetections(const RichHeader& rich);

}  // namespace core
