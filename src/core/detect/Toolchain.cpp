#include "core/detect/Toolchain.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/evidence/Gcc.h"
#include "core/detect/evidence/GoBuildInfo.h"
#include "core/detect/evidence/Rust.h"
#include "core/headers/FileLayout.h"

namespace core {

namespace {

// How much of read-only data's end is searched for compiler marks, and of the start of the
// data section for Go's block: the linkers put both there, and one read each stays cheap.
// GNU ld sorts the ".rdata$zzz" marks last; over Wine's modules and MinGW-w64 builds the last
// mark starts at most 4 KB before the section's raw end.
constexpr std::size_t kMarksTail = 8 * 1024;
constexpr std::size_t kGoHead = 4096;
// Go's runtime alone brings some 10 KB of initialised data (Go 1.19, the smallest cgo program
// for 386; more for amd64 and later versions): a GNU ld image whose .data is smaller holds no
// Go program, and its .data is not read. Go's own linker's images are always looked at.
constexpr std::uint32_t kGoSmallestData = 8 * 1024;
// Both read at once when they lie within this span.
constexpr std::size_t kJointRead = kMarksTail + kGoHead + 4096;
// The most of a Rust image's read-only data read for the compiler's version.
constexpr std::size_t kRustSectionRead = 8 * 1024 * 1024;

constexpr std::uint16_t kSubsystemEfiFirst = 10;
constexpr std::uint16_t kSubsystemEfiLast = 13;

const SectionHeader* FindSection(const PeImage& image, std::string_view name) {
    for (const auto& section : image.sections)
        if (section.name == name) return &section;
    return nullptr;
}

}  // namespace

void DetectToolchain(const FileSource& file, const PeImage& image, bool hasRich, Findings& found) {
    const auto& headers = image.headers;
    const int linkerMajor = headers.majorLinkerVersion;
    const int linkerMinor = headers.minorLinkerVersion;
    const std::string linkerText = std::to_string(linkerMajor) + "." + std::to_string(linkerMinor);
    const bool efi = headers.subsystem >= kSubsystemEfiFirst && headers.subsystem <= kSubsystemEfiLast;

    const auto* rdata = FindSection(image, ".rdata");
    // Go's own linker writes 3.0; with cgo, GNU ld links.
    const auto* data = linkerMajor == 2 || linkerMajor == 3 ? FindSection(image, ".data") : nullptr;
    if (data && linkerMajor == 2 && data->sizeOfRawData < kGoSmallestData) data = nullptr;
    FileRange rdataRange, tailRange, headRange;
    if (rdata) {
        rdataRange = SectionRawRange(*rdata, file.Size());
        // The marks lie in the section's contents: what follows its virtual size in the file is
        // the padding to the file alignment (most of a Wine module's 4 KB section).
        auto range = rdataRange;
        if (rdata->virtualSize != 0) range.size = std::min<std::uint64_t>(range.size, rdata->virtualSize);
        const std::uint64_t from = range.size > kMarksTail ? range.End() - kMarksTail : range.offset;
        tailRange = {from, range.End() - from};
    }
    if (data) {
        const auto range = SectionRawRange(*data, file.Size());
        headRange = {range.offset, std::min<std::uint64_t>(range.size, kGoHead)};
    }
    // GNU ld puts .data right before .rdata: where the two lie close together, one read
    // brings both.
    ReadBytes joint;
    FileRange jointRange;
    if (rdata && data) {
        const std::uint64_t from = std::min(tailRange.offset, headRange.offset);
        const std::uint64_t end = std::max(tailRange.End(), headRange.End());
        if (end - from <= kJointRead) {
            joint = ReadClamped(file, from, static_cast<std::size_t>(end - from));
            jointRange = {from, end - from};
        }
    }
    ReadBytes apart;
    const auto bytesOf = [&](FileRange range) {
        if (!joint.empty() && range.offset >= jointRange.offset && range.End() <= jointRange.End())
            return ByteView(joint).Clamped(static_cast<std::size_t>(range.offset - jointRange.offset),
                                           static_cast<std::size_t>(range.size));
        apart = ReadClamped(file, range.offset, static_cast<std::size_t>(range.size));
        return ByteView(apart);
    };

    std::vector<std::string> gcc;
    std::optional<RustMarks> rust;
    if (rdata) {
        const auto tail = bytesOf(tailRange);
        gcc = FindGccVersions(tail);
        rust = FindRustMarks(tail);
        // The version (or the compiler's commit) stands in the paths of the standard library's
        // code that the program's own crates instantiated, anywhere in the section: read whole,
        // and only for an image whose end of read-only data shows Rust.
        if (rust && rust->commit.empty() && rust->version.empty() && rdataRange.size > tailRange.size) {
            const auto bytes =
                ReadClamped(file, rdataRange.offset,
                            static_cast<std::size_t>(std::min<std::uint64_t>(rdataRange.size, kRustSectionRead)));
            if (auto again = FindRustMarks(ByteView(bytes));
                again && (!again->commit.empty() || !again->version.empty()))
                rust = std::move(again);
        }
    }

    std::optional<GoBuildInfo> go;
    if (data) {
        const auto range = headRange;
        go = ReadGoBuildInfo(bytesOf(headRange));
        if (go) {
            found.Add(DetectionKind::Compiler, "Go", go->version,
                      "Go build information at file offset " +
                          HexNumber(static_cast<std::uint32_t>(range.offset + go->offset)) +
                          (go->version.empty() ? "" : ": " + go->version));
        }
    }

    const bool gnuLd = linkerMajor == 2 && !hasRich;
    const bool lld = linkerMajor == 14 && linkerMinor == 0 && !hasRich && !gcc.empty();
    if (rust) {
        std::string evidence = "\"" + rust->panicText + "\" and \"" + rust->sourcePath + "\" in .rdata";
        if (!rust->version.empty()) evidence += ", \"rustc-" + rust->version + "/\" in a source path";
        if (!rust->commit.empty()) evidence += ", the compiler's commit " + rust->commit + " in a source path";
        // With Microsoft's linker the Rich header names the compiler of the C runtime's
        // start-up objects; rustc's own objects carry no mark there.
        found.First(found.Add(DetectionKind::Compiler, "Rust", rust->version, evidence));
    }
    if (!gcc.empty()) {
        const auto version = MostPreciseGccVersion(gcc);
        std::string evidence = "\"GCC: (GNU) " + gcc.front() + "\" in .rdata";
        if (gcc.size() > 1) evidence += " (and " + std::to_string(gcc.size() - 1) + " more)";
        if (lld || rust) {
            // The start-up objects and libraries of the MinGW-w64 sysroot are GCC's; with lld
            // the program's own objects usually come from clang, which leaves no mark, and
            // Rust's from rustc.
            found.Add(DetectionKind::Runtime, "MinGW-w64 runtime (GCC-built)", version, evidence);
        } else {
            found.Add(DetectionKind::Compiler, "GCC", version, evidence);
            bool mingw = false;
            for (const auto& v : gcc)
                mingw = mingw || v.find("-posix") != std::string::npos || v.find("-win32") != std::string::npos;
            if (mingw)
                found.Add(DetectionKind::Runtime, "MinGW-w64", "",
                          "GCC built for MinGW-w64 threads (\"" + gcc.front() + "\")");
        }
    }
    if (lld) {
        auto& d = found.Add(DetectionKind::Linker, "LLVM LLD", "",
                            "linker version 14.0 without a Rich header, beside MinGW-w64's GCC-built objects");
        if (FindSection(image, ".buildid")) d.evidence.push_back("a .buildid section");
    } else if (gnuLd && (!gcc.empty() || rust || (go && linkerMajor == 2))) {
        found.Add(DetectionKind::Linker, "GNU ld", linkerText,
                  "linker version " + linkerText + " without a Rich header");
    } else if (linkerMajor == 3 && linkerMinor == 0 && go) {
        found.Add(DetectionKind::Linker, "Go linker", "", "linker version 3.0, as Go's own linker writes it");
    }

    if (efi) {
        const bool dynamic = FindSection(image, ".dynamic") && FindSection(image, ".rela");
        if (FindSection(image, "mods") && linkerMajor == 0 && linkerMinor == 0)
            found.Add(DetectionKind::Tool, "GRUB (grub-mkimage)", "",
                      "EFI image with a \"mods\" section and linker version 0.0, as grub-mkimage writes it");
        else if (linkerMajor == 42 && linkerMinor == 42)
            found.Add(DetectionKind::Tool, "iPXE (elf2efi)", "",
                      "EFI image with linker version 42.42, as iPXE's elf2efi writes it");
        else if (dynamic && linkerMajor == 2)
            found.Add(DetectionKind::Tool, "gnu-efi (objcopy)", linkerText,
                      "EFI image with .dynamic and .rela sections: an ELF shared object converted by objcopy; linker "
                      "version " +
                          linkerText);
        else if (linkerMajor == 2 && !hasRich)
            found.Add(DetectionKind::Linker, "GNU ld", linkerText,
                      "EFI image with linker version " + linkerText + " and no Rich header");
    }
}

}  // namespace core
