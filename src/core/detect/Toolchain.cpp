#include "core/detect/Toolchain.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/evidence/Gcc.h"
#include "core/detect/evidence/MarkOpenings.h"
#include "core/detect/evidence/Ghc.h"
#include "core/detect/evidence/Lld.h"
#include "core/detect/evidence/Nim.h"
#include "core/detect/evidence/GoBuildInfo.h"
#include "core/detect/evidence/GoPclntab.h"
#include "core/detect/rules/GoPclntabMagics.h"
#include "core/bytes/ImageReader.h"
#include "core/detect/evidence/Rust.h"
#include "core/detect/evidence/Zig.h"
#include "core/headers/FileLayout.h"
#include "core/headers/RichHeader.h"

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
// The most of a Go image's read-only data read for its pclntab, where no build information is.
constexpr std::size_t kGoSectionRead = 32 * 1024 * 1024;
// The most of an image's read-only data read whole for Rust's or GHC's texts.
constexpr std::size_t kWholeSectionRead = 8 * 1024 * 1024;
// The start of the data section searched for Zig's texts where read-only data did not show them:
// Zig 0.12 put its string literals there (bun 1.1.3's lie in its first 32 KB, the first three
// within 7 KB).
constexpr std::size_t kZigDataHead = 16 * 1024;
// The start of read-only data searched for Nim's texts where its end did not show them: GCC puts
// the system library's strings near the start (0x100 to 0x300 in release builds of 1.6, 0x1200
// in a debug build).
constexpr std::size_t kNimHead = 16 * 1024;
// The MinGW-w64 C runtime's message of its pseudo-relocation code, linked from its library after
// the program's own objects.
constexpr std::string_view kMinGwRuntimeText = "Mingw-w64 runtime failure";

constexpr std::uint16_t kSubsystemEfiFirst = 10;
constexpr std::uint16_t kSubsystemEfiLast = 13;

// Objects of other compilers than Microsoft's (LLVM's, with rustc) leave no product in the
// Rich header; the linker counts them under product 0, build 0. A C or C++ program's import
// libraries bring one or two; each of rustc's codegen units one more.
constexpr std::uint32_t kRustUnmarkedObjects = 3;

std::uint32_t UnmarkedObjects(const RichHeader& rich) {
    std::uint32_t count = 0;
    for (const auto& entry : rich.entries)
        if (entry.productId == 0 && entry.build == 0) count += entry.count;
    return count;
}

// What there is of `into.size()` bytes at `offset`, read into `into`.
ByteView ReadInto(const FileSource& file, std::uint64_t offset, std::span<std::uint8_t> into) {
    return ByteView(std::span<const std::uint8_t>(into.data(), file.ReadAt(offset, into)));
}

const SectionHeader* FindSection(const PeImage& image, std::string_view name) {
    for (const auto& section : image.sections)
        if (section.name == name) return &section;
    return nullptr;
}

}  // namespace

void DetectToolchain(const FileSource& file, const PeImage& image, ByteView page, const std::optional<RichHeader>& rich,
                     Findings& found) {
    const bool hasRich = rich.has_value();
    const auto& headers = image.headers;
    const int linkerMajor = headers.majorLinkerVersion;
    const int linkerMinor = headers.minorLinkerVersion;
    // LLD writes linker version 14.0 and no Rich header, in its MSVC mode and its MinGW one.
    const bool lldVersion = linkerMajor == 14 && linkerMinor == 0 && !hasRich;
    const bool lldProgram = lldVersion && HasLldDosProgram(page, image.ntHeadersOffset);
    const std::string linkerText = LinkerInfo(headers);
    const bool efi = headers.subsystem >= kSubsystemEfiFirst && headers.subsystem <= kSubsystemEfiLast;

    const auto* rdata = FindSection(image, ".rdata");
    // Go's own linker writes 3.0; with cgo, GNU ld links.
    const auto* data = linkerMajor == 2 || linkerMajor == 3 ? FindSection(image, ".data") : nullptr;
    if (data && linkerMajor == 2 && data->sizeOfRawData < kGoSmallestData) data = nullptr;
    FileRange rdataRange, contentsRange, tailRange, headRange;
    if (rdata) {
        rdataRange = SectionRawRange(*rdata, file.Size());
        // The marks lie in the section's contents: what follows its virtual size in the file is
        // the padding to the file alignment (most of a Wine module's 4 KB section).
        contentsRange = rdataRange;
        if (rdata->virtualSize != 0)
            contentsRange.size = std::min<std::uint64_t>(contentsRange.size, rdata->virtualSize);
        const auto& range = contentsRange;
        const std::uint64_t from = range.size > kMarksTail ? range.End() - kMarksTail : range.offset;
        tailRange = {from, range.End() - from};
    }
    if (data) {
        const auto range = SectionRawRange(*data, file.Size());
        headRange = {range.offset, std::min<std::uint64_t>(range.size, kGoHead)};
    }
    // GNU ld puts .data right before .rdata: where the two lie close together, one read
    // brings both. On the stack: a batch reads the end of nearly every file's read-only data,
    // and a block of the heap of that size cost more to take and give back than the search.
    std::array<std::uint8_t, kJointRead> jointHeld;
    ByteView joint;
    FileRange jointRange;
    if (rdata && data) {
        const std::uint64_t from = std::min(tailRange.offset, headRange.offset);
        const std::uint64_t end = std::max(tailRange.End(), headRange.End());
        if (end - from <= kJointRead) {
            joint = ReadInto(file, from, std::span(jointHeld).first(static_cast<std::size_t>(end - from)));
            jointRange = {from, end - from};
        }
    }
    std::array<std::uint8_t, std::max(kMarksTail, kGoHead)> apartHeld;
    const auto bytesOf = [&](FileRange range) {
        if (joint.size() > 0 && range.offset >= jointRange.offset && range.End() <= jointRange.End())
            return joint.Clamped(static_cast<std::size_t>(range.offset - jointRange.offset),
                                 static_cast<std::size_t>(range.size));
        return ReadInto(file, range.offset, std::span(apartHeld).first(static_cast<std::size_t>(range.size)));
    };

    std::vector<std::string> gcc;
    std::optional<RustMarks> rust;
    std::optional<GhcMarks> ghc;
    std::optional<NimMarks> nim;
    std::optional<ZigMarks> zig;
    if (rdata) {
        const auto tail = bytesOf(tailRange);
        // One pass over the end for the openings of every mark looked for there.
        const MarkOpenings openings(AsText(tail), {kGccOpening, kRustOpening, kMinGwRuntimeText.substr(0, 2)});
        gcc = FindGccVersions(openings);
        rust = FindRustMarks(openings);
        // Nim's C output compiled by GCC and linked by GNU ld against MinGW-w64's C runtime, whose
        // own text lies near the end (Wine's modules, built without it, are not looked at).
        if (!gcc.empty() && !rich && linkerMajor == 2 && openings.Find(kMinGwRuntimeText) != std::string_view::npos) {
            nim = FindNimMarks(tail);
            if (!nim && tailRange.offset > contentsRange.offset) {
                const auto head = ReadClamped(file, contentsRange.offset,
                                              static_cast<std::size_t>(std::min<std::uint64_t>(
                                                  tailRange.offset - contentsRange.offset, kNimHead)));
                nim = FindNimMarks(ByteView(head));
            }
        }
        // The section read whole once, where a search asks for it.
        ReadBytes wholeBytes;
        bool wholeRead = false;
        const auto whole = [&]() -> const ReadBytes& {
            if (!wholeRead)
                wholeBytes =
                    ReadClamped(file, rdataRange.offset,
                                static_cast<std::size_t>(std::min<std::uint64_t>(rdataRange.size, kWholeSectionRead)));
            wholeRead = true;
            return wholeBytes;
        };
        // Linked by Microsoft's linker or by LLD in its MSVC mode, the standard library's texts
        // lie anywhere in the section, so it is read whole where the linker saw objects that
        // no Microsoft compiler made (rustc's, in a Rich header's count of unmarked objects),
        // or where LLD linked without a Rich header. GNU ld sorts GCC's marks last: an image it
        // linked whose end shows none was built by another compiler (rustc's GNU target, GHC,
        // with start-up objects of their own), and is read whole too.
        const bool otherObjects = rich ? UnmarkedObjects(*rich) >= kRustUnmarkedObjects
                                       : (linkerMajor == 14 && linkerMinor == 0) || (linkerMajor == 2 && gcc.empty());
        if (!rust && otherObjects && rdataRange.size > tailRange.size) {
            const auto& bytes = whole();
            rust = FindRustMarks(ByteView(bytes));
            if (!rust && !rich && linkerMajor == 2) ghc = FindGhcMarks(ByteView(bytes));
        } else if (rust && rust->commit.empty() && rust->version.empty() && rdataRange.size > tailRange.size) {
            // The version (or the compiler's commit) stands in the paths of the standard
            // library's code that the program's own crates instantiated, anywhere in the
            // section: read whole, and only for an image whose end of read-only data shows Rust.
            const auto& bytes = whole();
            if (auto again = FindRustMarks(ByteView(bytes));
                again && (!again->commit.empty() || !again->version.empty()))
                rust = std::move(again);
        }
        // Zig links with LLD: its safety checks' texts lie among the program's own, anywhere in
        // the section, which is read whole for an image LLD linked anyway (also beside Rust's
        // texts: a Zig program may link a Rust library, as bun does lol-html).
        if (lldVersion) zig = FindZigMarks(rdataRange.size > tailRange.size ? ByteView(whole()) : tail);
    }
    if (ghc) {
        std::string evidence = "the GHC runtime's \"GHC RTS\" entry in .rdata";
        if (!ghc->version.empty()) evidence += ", \"" + ghc->path + "\" in a source path";
        found.Add(DetectionKind::Compiler, "GHC (Haskell)", ghc->version, evidence);
    }

    std::string_view zigSection = ".rdata";
    if (lldVersion && !zig) {
        if (const auto* writable = FindSection(image, ".data")) {
            const auto range = SectionRawRange(*writable, file.Size());
            const auto head = ReadClamped(file, range.offset,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(range.size, kZigDataHead)));
            zig = FindZigMarks(ByteView(head));
            zigSection = ".data";
        }
    }

    std::optional<GoBuildInfo> go;
    if (data) {
        const auto range = headRange;
        go = ReadGoBuildInfo(bytesOf(headRange));
        if (go) {
            // Before Go 1.18 the block points at the version.
            std::string version = go->version;
            if (version.empty() && go->versionAddress != 0) {
                ImageReader reader(file, image);
                version = ReadOldGoVersion(reader, *go);
            }
            found.Add(DetectionKind::Compiler, "Go", version,
                      "Go build information at file offset " +
                          HexNumber(static_cast<std::uint32_t>(range.offset + go->offset)) +
                          (version.empty() ? "" : ": " + version));
        }
    }
    // Go's own linker without build information (before Go 1.13, and some later builds): the
    // pclntab's header and the runtime's version text in read-only data, read whole.
    bool goTable = false;
    if (!go && linkerMajor == 3 && linkerMinor == 0 && rdata) {
        const auto bytes =
            ReadClamped(file, rdataRange.offset,
                        static_cast<std::size_t>(std::min<std::uint64_t>(rdataRange.size, kGoSectionRead)));
        if (const auto table = FindGoPclntab(ByteView(bytes))) {
            goTable = true;
            std::string evidence =
                "Go's pclntab (the magic of Go 1." + std::to_string(table->firstMinor) +
                (table->lastMinor == rules::kGoLatestMinor ? std::string(" and later")
                                                           : " to 1." + std::to_string(table->lastMinor)) +
                ") at file offset " + HexNumber(static_cast<std::uint32_t>(rdataRange.offset + table->offset));
            if (!table->version.empty()) evidence += ", the runtime's version \"" + table->version + "\" in .rdata";
            found.Add(DetectionKind::Compiler, "Go", table->version, evidence);
        }
    }

    const bool gnuLd = linkerMajor == 2 && !hasRich;
    // Beside its version, LLD writes its own DOS program and, for MinGW with --build-id
    // (llvm-mingw's default), a .buildid section; Microsoft's linker writes a Rich header.
    const bool buildId = FindSection(image, ".buildid") != nullptr;
    const bool lld = lldVersion && (!gcc.empty() || buildId || lldProgram);
    if (rust) {
        std::string evidence = "\"" + rust->panicText + "\" and \"" + rust->sourcePath + "\" in .rdata";
        if (!rust->version.empty()) evidence += ", \"rustc-" + rust->version + "/\" in a source path";
        std::string version = rust->version;
        if (!rust->commit.empty()) {
            evidence += ", the compiler's commit " + rust->commit + " in a source path";
            if (version.empty()) {
                version = std::string(RustReleaseOfCommit(rust->commit));
                if (!version.empty()) evidence += " (rustc " + version + ")";
            }
        }
        // With Microsoft's linker the Rich header names the compiler of the C runtime's
        // start-up objects; rustc's own objects carry no mark there.
        found.First(found.Add(DetectionKind::Compiler, "Rust", version, evidence));
    }
    if (nim) {
        // GCC compiled Nim's C: the program's language first.
        found.First(found.Add(DetectionKind::Compiler, "Nim", nim->version,
                              "Nim's \"" + nim->text + "\" beside \"sysFatal\" in .rdata"));
    }
    if (zig) {
        // Zig's own code first, before the C, C++ or Rust objects and the runtime beside it.
        std::string evidence = Joined({"Zig's safety-check texts in ", zigSection, ": "});
        for (std::size_t i = 0; i < zig->texts.size(); ++i)
            evidence += Joined({i == 0 ? "\"" : ", \"", zig->texts[i], "\""});
        found.First(found.Add(DetectionKind::Compiler, "Zig", "", evidence));
    }
    if (!gcc.empty()) {
        const auto version = MostPreciseGccVersion(gcc);
        std::string evidence = Joined({"\"GCC: (GNU) ", gcc.front(), "\" in .rdata"});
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
                          Joined({"GCC built for MinGW-w64 threads (\"", gcc.front(), "\")"}));
        }
    }
    if (lld) {
        constexpr std::string_view kProgram = "LLD's DOS program at 0x40, the NT headers right after it at 0x78";
        if (!gcc.empty()) {
            auto& d = found.Add(DetectionKind::Linker, "LLVM LLD", "",
                                "linker version 14.0 without a Rich header, beside MinGW-w64's GCC-built objects");
            if (buildId) d.evidence.push_back("a .buildid section");
            if (lldProgram) d.evidence.emplace_back(kProgram);
        } else if (buildId) {
            auto& d = found.Add(DetectionKind::Linker, "LLVM LLD", "",
                                "linker version 14.0 without a Rich header, and a .buildid section");
            if (lldProgram) d.evidence.emplace_back(kProgram);
        } else {
            found.Add(DetectionKind::Linker, "LLVM LLD", "",
                      Joined({"linker version 14.0 without a Rich header, and ", kProgram}));
        }
    } else if (gnuLd && (!gcc.empty() || rust || ghc || (go && linkerMajor == 2))) {
        found.Add(DetectionKind::Linker, "GNU ld", linkerText,
                  Joined({"linker version ", linkerText, " without a Rich header"}));
    } else if (linkerMajor == 3 && linkerMinor == 0 && (go || goTable)) {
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
