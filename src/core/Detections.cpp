/*
 * Works out what built, packed or bundled a PE file, from marks that tools leave in its headers,
 * sections and appended data. DetectOrigin is the way in: it reads the Rich header, then runs one
 * detector after another, and each of them adds what it recognises to a shared Findings list. That
 * list merges repeated findings and hands them back with the outer layers first. The Read... and
 * Find... functions parse bytes already in memory and answer with an empty result when the bytes
 * don't fit, while the detectors do the reading from the file. The search for GCC, Go and linker
 * marks comes last because it depends on whether a packer or protector was found.
 */
#include "core/Detections.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/FileLayout.h"
#include "core/MsvcTable.h"

namespace core {

namespace {

// The first letter stands in the lowest byte, so these equal the four characters in file order
// when read as a little-endian number.
constexpr std::uint32_t kRichMagic = 0x68636952;  // "Rich"
constexpr std::uint32_t kDansMagic = 0x536E6144;  // "DanS"
// The mark is 14 bytes long. The space after \xff also ends the hex escape, so the letters behind
// it can't be drawn into it.
constexpr std::string_view kGoMagic = "\xff Go buildinf:";
constexpr std::string_view kGccMark = "GCC: (";
constexpr std::uint32_t kNsisSignature = 0xDEADBEEF;
// Twelve bytes without a terminator. ReadNsisHeader finds them at offset 8, which puts the next
// field at 20.
constexpr std::string_view kNsisMagic = "NullsoftInst";
// How much of read-only data's end is searched for compiler marks, and of the start of the
// data section for Go's block: the linkers put both there, and one read each stays cheap.
constexpr std::size_t kMarksTail = 64 * 1024;
constexpr std::size_t kGoHead = 4096;
// How far back from the overlay the text of an NSIS manifest is searched for its version.
constexpr std::size_t kBeforeOverlay = 2048;
constexpr std::size_t kOverlayHead = 4096;

// The PE subsystem numbers 10 to 13 are the EFI ones: application, boot service driver, runtime
// driver and ROM image.
constexpr std::uint16_t kSubsystemEfiFirst = 10;
constexpr std::uint16_t kSubsystemEfiLast = 13;

// Views the same memory without copying it, so the bytes must outlive the returned text.
std::string_view Text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.bytes().data()), bytes.size()}; }

// Upper-case hex without leading zeros, built from the lowest digit up by inserting in front: 4096
// becomes "0x1000". The loop runs once before its test, so 0 gives "0x0" and not a bare "0x".
std::string Hex(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

// Section names that only a packer, protector or bundler writes, as data.
struct SectionMark {
    std::string_view name;
    bool prefix;  // the name starts with it
    DetectionKind kind;
    std::string_view product;
};
// Names are compared with their case, which is why a name written in two ways has two rows. Rows
// that share kind and product, such as UPX0 and UPX1, end up as one detection with a line of
// evidence for each section.
constexpr SectionMark kSectionMarks[] = {
    {"UPX0", false, DetectionKind::Packer, "UPX"},
    {"UPX1", false, DetectionKind::Packer, "UPX"},
    {".aspack", false, DetectionKind::Packer, "ASPack"},
    {".MPRESS1", false, DetectionKind::Packer, "MPRESS"},
    {".MPRESS2", false, DetectionKind::Packer, "MPRESS"},
    {"pec1", false, DetectionKind::Packer, "PECompact"},
    {"PEC2", false, DetectionKind::Packer, "PECompact"},
    {"PECompact2", false, DetectionKind::Packer, "PECompact"},
    {".petite", false, DetectionKind::Packer, "Petite"},
    {"MEW", true, DetectionKind::Packer, "MEW"},
    {".WWP32", false, DetectionKind::Packer, "WWPack32"},
    {"yC", false, DetectionKind::Protector, "yC (yoda's Crypter)"},
    {".yP", false, DetectionKind::Protector, "yoda's Protector"},
    {".nsp0", false, DetectionKind::Packer, "NsPack"},
    {".nsp1", false, DetectionKind::Packer, "NsPack"},
    {".RLPack", false, DetectionKind::Packer, "RLPack"},
    {"kkrunchy", false, DetectionKind::Packer, "kkrunchy"},
    {".themida", false, DetectionKind::Protector, "Themida"},
    {".Themida", false, DetectionKind::Protector, "Themida"},
    {".winlice", false, DetectionKind::Protector, "WinLicense"},
    {".vmp0", false, DetectionKind::Protector, "VMProtect"},
    {".vmp1", false, DetectionKind::Protector, "VMProtect"},
    {".enigma1", false, DetectionKind::Protector, "Enigma Protector"},
    {".wixburn", false, DetectionKind::Installer, "WiX Burn"},
};

// Names in an entry-point signature that say which packer or installer wrote the code there.
struct SignatureMark {
    // Has to stand as a whole word, in this case, within the signature's name.
    std::string_view word;
    DetectionKind kind;
    std::string_view product;
};
// The order matters: DetectFromSignature stops at the first row whose word occurs, so a name that
// contains two of these words is reported under the upper row.
constexpr SignatureMark kSignatureMarks[] = {
    {"UPX", DetectionKind::Packer, "UPX"},
    {"ASPack", DetectionKind::Packer, "ASPack"},
    {"MPRESS", DetectionKind::Packer, "MPRESS"},
    {"PECompact", DetectionKind::Packer, "PECompact"},
    {"Petite", DetectionKind::Packer, "Petite"},
    {"PEtite", DetectionKind::Packer, "Petite"},
    {"FSG", DetectionKind::Packer, "FSG"},
    {"Mew", DetectionKind::Packer, "MEW"},
    {"MEW", DetectionKind::Packer, "MEW"},
    {"Upack", DetectionKind::Packer, "Upack"},
    {"WWPack", DetectionKind::Packer, "WWPack32"},
    {"PESpin", DetectionKind::Protector, "PESpin"},
    {"yoda's Crypter", DetectionKind::Protector, "yC (yoda's Crypter)"},
    {"Themida", DetectionKind::Protector, "Themida"},
    {"VMProtect", DetectionKind::Protector, "VMProtect"},
    {"NSIS", DetectionKind::Installer, "NSIS"},
    {"Nullsoft", DetectionKind::Installer, "NSIS"},
    {"Inno Setup", DetectionKind::Installer, "Inno Setup"},
    {"InstallShield", DetectionKind::Installer, "InstallShield"},
};

// Finds the word where no ASCII letter or digit touches it on either side. A hit inside a longer
// word doesn't end the search, which goes on one character later. "MEW" is thus not found in
// "HOMEWORK", and "UPX" is not found in "UPX2", but it is in "UPX 2".
bool ContainsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto isWordChar = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        // The tests for the text's two ends come first, since they keep the neighbour's index
        // within the text.
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const bool endOk = at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
        if (startOk && endOk) return true;
    }
    return false;
}

// Collects detections, with at most one entry per pair of kind and name, so that several detectors
// can back the same finding independently.
class Findings {
public:
    // Returns the new or existing entry. The reference holds until the next call that adds an
    // entry, because the vector may then move its elements.
    Detection& Add(DetectionKind kind, std::string_view name, std::string version, std::string evidence) {
        for (auto& d : list_) {
            if (d.kind == kind && d.name == name) {
                // The first version that isn't empty stays. UPX found by section name has none,
                // and the pack header read later can fill in "3.96"; a different version after
                // that adds its evidence but doesn't replace it.
                if (d.version.empty()) d.version = std::move(version);
                d.evidence.push_back(std::move(evidence));
                return d;
            }
        }
        list_.push_back({kind, std::string(name), std::move(version), {std::move(evidence)}});
        return list_.back();
    }
    bool Has(DetectionKind kind) const {
        return std::any_of(list_.begin(), list_.end(), [&](const Detection& d) { return d.kind == kind; });
    }
    // Sorts the list and moves it out, so this is the last call on the object.
    std::vector<Detection> Take() {
        // Strongest first: what wraps the program (packer, protector, installer) before what built it.
        static constexpr DetectionKind kOrder[] = {
            DetectionKind::Protector,  DetectionKind::Packer,  DetectionKind::Installer,
            DetectionKind::SfxArchive, DetectionKind::Bundler, DetectionKind::Compiler,
            DetectionKind::Runtime,    DetectionKind::Linker,  DetectionKind::Tool};
        // The rank is the position in kOrder. A kind that is not in the table would get the end
        // position and sort behind all others, so a new kind needs a place there.
        const auto rank = [](DetectionKind kind) { return std::find(std::begin(kOrder), std::end(kOrder), kind); };
        // A stable sort keeps detections of the same kind in the order they were found.
        std::stable_sort(list_.begin(), list_.end(),
                         [&](const Detection& a, const Detection& b) { return rank(a.kind) < rank(b.kind); });
        return std::move(list_);
    }

private:
    std::vector<Detection> list_;
};

// The first section with exactly this name, or null. The pointer leads into image.sections and is
// good only while that vector stays unchanged.
const SectionHeader* FindSection(const PeImage& image, std::string_view name) {
    for (const auto& section : image.sections)
        if (section.name == name) return &section;
    return nullptr;
}

// GCC writes its version as "12-posix", "12 20220819" or "8.3-win32 20190406": the number is
// what stands before the first character that is not a digit or a dot.
std::string GccNumber(std::string_view text) {
    // Text that doesn't begin with a digit or a dot gives an empty string, by which
    // FindGccVersions drops marks without a number.
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    return std::string(text.substr(0, n));
}

// Picks the number with the most dots, not the highest: from "12-posix" and "12.2.0" it takes
// "12.2.0", and between "8.3" and "12.2" the earlier one stays. Objects from one toolchain can
// state the same version with different precision.
std::string MostPreciseGccVersion(const std::vector<std::string>& versions) {
    std::string best;
    for (const auto& v : versions) {
        const auto number = GccNumber(v);
        if (std::count(number.begin(), number.end(), '.') > std::count(best.begin(), best.end(), '.') || best.empty())
            best = number;
    }
    return best;
}

// First gathers the marks, GCC's in .rdata and Go's in .data, then weighs them together with the
// linker version. The version alone says little, as different linkers write the same numbers, so
// outside the EFI cases a linker is named only with a GCC or Go mark beside it.
void DetectMinGwAndLinkers(const FileSource& file, const PeImage& image, bool hasRich, Findings& found) {
    const auto& headers = image.headers;
    const int linkerMajor = headers.majorLinkerVersion;
    const int linkerMinor = headers.minorLinkerVersion;
    const std::string linkerText = std::to_string(linkerMajor) + "." + std::to_string(linkerMinor);
    const bool efi = headers.subsystem >= kSubsystemEfiFirst && headers.subsystem <= kSubsystemEfiLast;

    std::vector<std::string> gcc;
    if (const auto* rdata = FindSection(image, ".rdata")) {
        const auto range = SectionRawRange(*rdata, file.Size());
        // Take a range of 100 KiB: the read starts 36 KiB in and covers the last 64 KiB. A range
        // no larger than that is read whole, so the subtraction can't go below the range's start.
        const std::uint64_t from = range.size > kMarksTail ? range.End() - kMarksTail : range.offset;
        const auto tail = ReadClamped(file, from, static_cast<std::size_t>(range.End() - from));
        gcc = FindGccVersions(ByteView(tail));
    }

    std::optional<GoBuildInfo> go;
    if (const auto* data = FindSection(image, ".data")) {
        const auto range = SectionRawRange(*data, file.Size());
        const auto head =
            ReadClamped(file, range.offset, static_cast<std::size_t>(std::min<std::uint64_t>(range.size, kGoHead)));
        go = ReadGoBuildInfo(ByteView(head));
        // A block whose version could not be read still proves Go; the detection then has an empty
        // version. The block's offset counts from the start of the bytes read, so the section's
        // file offset is added for the evidence.
        if (go) {
            found.Add(DetectionKind::Compiler, "Go", go->version,
                      "Go build information at file offset " +
                          Hex(static_cast<std::uint32_t>(range.offset + go->offset)) +
                          (go->version.empty() ? "" : ": " + go->version));
        }
    }

    // A Rich header comes from Microsoft's linker, so its presence rules out both GNU ld and lld
    // here.
    const bool gnuLd = linkerMajor == 2 && !hasRich;
    // Microsoft's linker can write 14.0 as well, so this needs the missing Rich header and GCC's
    // marks too.
    const bool lld = linkerMajor == 14 && linkerMinor == 0 && !hasRich && !gcc.empty();
    if (!gcc.empty()) {
        const auto version = MostPreciseGccVersion(gcc);
        std::string evidence = "\"GCC: (GNU) " + gcc.front() + "\" in .rdata";
        if (gcc.size() > 1) evidence += " (and " + std::to_string(gcc.size() - 1) + " more)";
        if (lld) {
            // The start-up objects and libraries of the MinGW-w64 sysroot are GCC's; with lld
            // the program's own objects usually come from clang, which leaves no mark.
            found.Add(DetectionKind::Runtime, "MinGW-w64 runtime (GCC-built)", version, evidence);
        } else {
            found.Add(DetectionKind::Compiler, "GCC", version, evidence);
            bool mingw = false;
            // One version with a thread model in its name is enough, since not every object's mark
            // has to carry it.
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
        // The reference from Add is used before anything else is added, while it is still good.
        if (FindSection(image, ".buildid")) d.evidence.push_back("a .buildid section");
    } else if (gnuLd && (!gcc.empty() || (go && linkerMajor == 2))) {
        // Major version 2 counts only beside a GCC mark or Go's block; Go programs can be linked
        // by an external GNU ld.
        found.Add(DetectionKind::Linker, "GNU ld", linkerText,
                  "linker version " + linkerText + " without a Rich header");
    } else if (linkerMajor == 3 && linkerMinor == 0 && go) {
        found.Add(DetectionKind::Linker, "Go linker", "", "linker version 3.0, as Go's own linker writes it");
    }

    // Only the first case that fits is reported, from the most specific to the most general. GNU
    // ld may already have been added above; the last case then gives that entry a second line of
    // evidence instead of a second entry.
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

// Tests each section against the whole table without stopping at a hit, so a file with marks of
// two products reports both.
void DetectSections(const PeImage& image, Findings& found) {
    for (const auto& section : image.sections) {
        for (const auto& mark : kSectionMarks) {
            // A name shorter than the prefix gives a shorter piece, which simply compares unequal.
            const bool hit = mark.prefix ? std::string_view(section.name).substr(0, mark.name.size()) == mark.name
                                         : section.name == mark.name;
            if (hit) found.Add(mark.kind, mark.product, "", "section \"" + section.name + "\"");
        }
    }
}

void DetectUpack(const FileSource& file, const PeImage& image, Findings& found) {
    // At 0x10 the NT headers lie inside the 64-byte DOS header. An ordinary linker puts them
    // behind it, so other files leave here without a read.
    if (image.ntHeadersOffset != 0x10) return;
    const auto head = ReadPadded<16>(file, 0);
    // The name takes bytes 2 to 13, right behind "MZ", and so fits in the 16 bytes read.
    if (std::string_view(reinterpret_cast<const char*>(head.data()) + 2, 12) == "KERNEL32.DLL")
        found.Add(DetectionKind::Packer, "Upack", "",
                  "\"KERNEL32.DLL\" inside the DOS header and the NT headers at offset 0x10");
}

void DetectUpx(const FileSource& file, const PeImage& image, Findings& found) {
    // The pack header sits in the headers' page, behind the section table.
    const auto page = ReadClamped(file, 0, 4096);
    if (const auto info = ReadUpxInfo(ByteView(page))) {
        std::string evidence = "UPX pack header";
        // An unknown method has an empty name, and the evidence then leaves it out.
        if (const char* method = UpxMethodName(info->method); *method) evidence += std::string(", method ") + method;
        const bool named = std::any_of(image.sections.begin(), image.sections.end(),
                                       [](const SectionHeader& s) { return s.name.rfind("UPX", 0) == 0; });
        // The header alone could be text in a stub; it counts with UPX's sections or version text.
        if (named || !info->version.empty()) found.Add(DetectionKind::Packer, "UPX", info->version, evidence);
    }
}

// Tries the most telling format first and stops at NSIS or Inno Setup, so an installer's own data
// is not reported as a self-extracting archive as well.
void DetectOverlay(const FileSource& file, const PeImage& image, Findings& found) {
    const auto overlay = FindOverlay(file, image);
    if (!overlay) return;
    const auto head = ReadClamped(file, overlay->range.offset, kOverlayHead);
    const ByteView view(head);
    if (ReadNsisHeader(view)) {
        // The version stands in the manifest, ahead of the overlay, so the 2048 bytes before it
        // are read: for an overlay at 0x8400, those from 0x7C00. An overlay nearer to the start
        // has the read begin at 0.
        const std::uint64_t before =
            overlay->range.offset > kBeforeOverlay ? overlay->range.offset - kBeforeOverlay : 0;
        const auto tail = ReadClamped(file, before, static_cast<std::size_t>(overlay->range.offset - before));
        // The stop characters end the version at the markup or text behind it: "Nullsoft Install
        // System v3.08</description>" gives "3.08".
        auto version = FindVersionAfter(ByteView(tail), "Nullsoft Install System v", "<-\" ");
        found.Add(DetectionKind::Installer, "NSIS", version.value_or(""),
                  "NSIS data (\"NullsoftInst\") at the overlay's start, file offset " +
                      Hex(static_cast<std::uint32_t>(overlay->range.offset)));
        // Same kind and name as the call above, so this only adds a second line of evidence to
        // that entry.
        if (version)
            found.Add(DetectionKind::Installer, "NSIS", "",
                      "\"Nullsoft Install System v" + *version + "\" in the manifest");
        return;
    }
    if (auto version = FindVersionAfter(view, "Inno Setup Setup Data (", ")")) {
        found.Add(DetectionKind::Installer, "Inno Setup", *version,
                  "\"Inno Setup Setup Data (" + *version + ")\" in the overlay");
        return;
    }
    // The archive kinds that count as self-extracting when they follow a program. Both RAR formats
    // share one name, and an overlay of any other kind adds nothing.
    static constexpr struct {
        ArchiveKind archive;
        std::string_view name;
    } kArchives[] = {{ArchiveKind::Zip, "ZIP SFX"},
                     {ArchiveKind::SevenZip, "7-Zip SFX"},
                     {ArchiveKind::Rar4, "WinRAR SFX"},
                     {ArchiveKind::Rar5, "WinRAR SFX"},
                     {ArchiveKind::Cab, "Cabinet SFX"}};
    for (const auto& a : kArchives) {
        if (overlay->archive == a.archive)
            found.Add(DetectionKind::SfxArchive, a.name, "",
                      std::string("a ") + ArchiveName(a.archive) + " archive at the overlay's start");
    }
}

void DetectFromSignature(const std::optional<std::string>& identification, Findings& found) {
    // The text "Unknown" stands for no match, just like an absent value.
    if (!identification || *identification == "Unknown") return;
    for (const auto& mark : kSignatureMarks) {
        if (ContainsWord(*identification, mark.word)) {
            found.Add(mark.kind, mark.product, "", "entry-point signature \"" + *identification + "\"");
            return;
        }
    }
}

}  // namespace

// Lower-case names, where DetectionKindLabel gives the form with capitals. The switch has no
// default, so a compiler can warn when a new kind is left out; such a kind would come out as
// "tool".
const char* DetectionKindName(DetectionKind kind) {
    switch (kind) {
    case DetectionKind::Compiler: return "compiler";
    case DetectionKind::Linker: return "linker";
    case DetectionKind::Runtime: return "runtime";
    case DetectionKind::Installer: return "installer";
    case DetectionKind::SfxArchive: return "sfx";
    case DetectionKind::Packer: return "packer";
    case DetectionKind::Protector: return "protector";
    case DetectionKind::Bundler: return "bundler";
    case DetectionKind::Tool: break;
    }
    return "tool";
}

const char* DetectionKindLabel(DetectionKind kind) {
    switch (kind) {
    case DetectionKind::Compiler: return "Compiler";
    case DetectionKind::Linker: return "Linker";
    case DetectionKind::Runtime: return "Runtime";
    case DetectionKind::Installer: return "Installer";
    case DetectionKind::SfxArchive: return "SFX";
    case DetectionKind::Packer: return "Packer";
    case DetectionKind::Protector: return "Protector";
    case DetectionKind::Bundler: return "Bundler";
    case DetectionKind::Tool: break;
    }
    return "Tool";
}

// Expects the bytes from the start of the file, because positions in them enter the checksum as
// file offsets. Gives nothing when either marker is missing, or when a field runs past the bytes.
// A wrong checksum doesn't reject the header but is noted in the result.
std::optional<RichHeader> ReadRichHeader(ByteView headers, std::uint32_t ntHeadersOffset) {
    // "Rich" then the key close before the NT headers; the entries run back to "DanS" xor key.
    const std::size_t end = std::min<std::size_t>(ntHeadersOffset, headers.size());
    if (end < kDosHeaderSize + 8) return std::nullopt;
    std::optional<std::size_t> rich;
    // Walks down in steps of four from the last aligned place where four bytes fit before the end.
    // With an end of 0x100 the first place tried is 0xFC. Going backwards finds the marker nearest
    // to the NT headers, and the DOS header itself is not searched.
    for (std::size_t at = (end - 4) / 4 * 4 + 4; at > kDosHeaderSize;) {
        at -= 4;
        if (headers.U32(at) == kRichMagic) {
            rich = at;
            break;
        }
    }
    if (!rich) return std::nullopt;
    // The key stands in the clear behind "Rich"; everything from "DanS" up to "Rich" is stored
    // xored with it.
    const auto key = headers.U32(*rich + 4);
    if (!key) return std::nullopt;
    std::optional<std::size_t> dans;
    // The test leaves room for the step back, so the lowest place read is the first one behind the
    // DOS header.
    for (std::size_t at = *rich; at >= kDosHeaderSize + 4;) {
        at -= 4;
        const auto value = headers.U32(at);
        if (!value) return std::nullopt;
        if ((*value ^ *key) == kDansMagic) {
            dans = at;
            break;
        }
    }
    if (!dans) return std::nullopt;
    RichHeader result;
    // Entries start 16 bytes behind "DanS" (three padding words of zero xor key).
    for (std::size_t at = *dans + 16; at + 8 <= *rich; at += 8) {
        const auto id = headers.U32(at);
        const auto count = headers.U32(at + 4);
        if (!id || !count) return std::nullopt;
        // The upper half is the product and the lower half the build: 0x01046B74 is product
        // 0x0104, build 27508.
        const std::uint32_t value = *id ^ *key;
        result.entries.push_back(
            {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF), *count ^ *key});
    }
    // The key is the offset of "DanS", plus each DOS header byte (e_lfanew's excepted) rotated by
    // its offset, plus each entry's id rotated by its count, all modulo 2^32.
    const auto rotl = [](std::uint32_t v, std::uint32_t n) {
        // Counts can be far above 31, and a shift by 32 is undefined in C++. The remainder and the
        // case for 0 keep both shifts between 1 and 31.
        n %= 32;
        return n == 0 ? v : (v << n) | (v >> (32 - n));
    };
    std::uint32_t sum = static_cast<std::uint32_t>(*dans);
    for (std::size_t i = 0; i < *dans; ++i) {
        // These four bytes hold e_lfanew, which the checksum leaves out.
        if (i >= 0x3C && i < 0x40) continue;
        // Reading without a test is sound here: four bytes were read at "DanS", so each offset
        // below it lies within the data.
        sum += rotl(*headers.U8(i), static_cast<std::uint32_t>(i));
    }
    for (const auto& e : result.entries) sum += rotl(static_cast<std::uint32_t>(e.productId) << 16 | e.build, e.count);
    result.checksumValid = sum == *key;
    return result;
}

// Gives nothing only when there is no aligned mark. Once one is found, whatever goes wrong with
// the version ends in a result that has the offset and an empty version.
std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes) {
    const auto text = Text(bytes);
    for (std::size_t at = text.find(kGoMagic); at != std::string_view::npos; at = text.find(kGoMagic, at + 1)) {
        // The block is aligned to 16 bytes, so a mark elsewhere is taken for plain text, such as a
        // copy of the constant. The offset is counted within the given bytes, so these must begin
        // at an aligned place themselves.
        if (at % 16 != 0) continue;
        GoBuildInfo info;
        info.offset = at;
        const auto flags = bytes.U8(at + 15);
        if (!flags) return info;
        // Since Go 1.18 the strings follow inline, each after its length as a varint.
        if ((*flags & 2) == 0) return info;
        // The header takes 32 bytes, and the version's length comes right behind it.
        std::size_t pos = at + 32;
        std::uint64_t length = 0;
        // Seven bits per byte, lowest first, with the top bit set while more follow. A single byte
        // 0x08 means length 8, as for "go1.21.5". Five bytes at most are read.
        for (int shift = 0; shift < 35; shift += 7) {
            const auto b = bytes.U8(pos++);
            if (!b) return info;
            length |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
            if ((*b & 0x80) == 0) break;
        }
        // The limit keeps a damaged length from turning a long stretch of data into a version.
        if (length == 0 || length > 64) return info;
        const auto version = bytes.Sub(pos, static_cast<std::size_t>(length));
        if (!version) return info;
        const auto v = Text(*version);
        // Requires the "go" prefix and printable characters without spaces, since the length alone
        // doesn't show that this is a version.
        if (v.substr(0, 2) == "go" && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; }))
            info.version = std::string(v);
        return info;
    }
    return std::nullopt;
}

// Collects up to eight different versions in the order they appear, so the first one in the result
// is the first in the data. For "GCC: (GNU) 12-posix" it skips the text in brackets and takes
// "12-posix" up to the zero byte.
std::vector<std::string> FindGccVersions(ByteView bytes) {
    const auto text = Text(bytes);
    std::vector<std::string> versions;
    for (std::size_t at = text.find(kGccMark); at != std::string_view::npos; at = text.find(kGccMark, at + 1)) {
        const auto close = text.find(") ", at + kGccMark.size());
        // A bracket that closes too far away belongs to other text; the search then goes on behind
        // this mark.
        if (close == std::string_view::npos || close - at > 64) continue;
        const std::size_t from = close + 2;
        std::size_t end = from;
        while (end < text.size() && end - from < 48 && text[end] >= ' ' && text[end] < 0x7F) ++end;
        // The zero byte must be there: a version cut off by the end of the bytes, or running into
        // unprintable data, is dropped rather than reported in part.
        if (end == from || end >= text.size() || text[end] != '\0') continue;
        const std::string version(text.substr(from, end - from));
        if (GccNumber(version).empty()) continue;
        if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.push_back(version);
        if (versions.size() >= 8) break;
    }
    return versions;
}

// Looks at the first "UPX!" only. The version is optional: without it the header is still
// returned, and DetectUpx then asks for a section name as support.
std::optional<UpxInfo> ReadUpxInfo(ByteView bytes) {
    const auto text = Text(bytes);
    const auto at = text.find("UPX!");
    if (at == std::string_view::npos) return std::nullopt;
    const auto method = bytes.U8(at + 6);
    const auto level = bytes.U8(at + 7);
    if (!method || !level) return std::nullopt;
    UpxInfo info;
    info.method = *method;
    info.level = *level;
    // "3.96\0UPX!": the version text ends right before the header.
    if (at >= 2 && text[at - 1] == '\0') {
        std::size_t start = at - 1;
        // Steps back over digits and dots, at most 11 of them. With "3.96" and a zero byte ahead
        // of the mark at offset 5, the start goes from 4 to 0.
        while (start > 0 && at - start < 12 &&
               ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.'))
            --start;
        const auto version = text.substr(start, at - 1 - start);
        // At least three characters with a dot among them, so stray digits before the zero byte
        // don't pass for a version.
        if (version.size() >= 3 && version.find('.') != std::string_view::npos) info.version = std::string(version);
    }
    return info;
}

// Several method numbers share a name because they are variants of one algorithm. The result is
// empty rather than null for other numbers, so it can be tested by its first character.
const char* UpxMethodName(std::uint8_t method) {
    switch (method) {
    case 2:
    case 3:
    case 4: return "NRV2B";
    case 5:
    case 6:
    case 7: return "NRV2D";
    case 8:
    case 9:
    case 10: return "NRV2E";
    case 14: return "LZMA";
    default: return "";
    }
}

std::optional<NsisHeader> ReadNsisHeader(ByteView bytes) {
    const auto flags = bytes.U32(0);
    const auto signature = bytes.U32(4);
    const auto magic = bytes.Sub(8, kNsisMagic.size());
    const auto headerLength = bytes.U32(20);
    const auto dataLength = bytes.U32(24);
    // Every field must be present before any is used, so fewer than 28 bytes give no header.
    if (!flags || !signature || !magic || !headerLength || !dataLength) return std::nullopt;
    if (*signature != kNsisSignature || Text(*magic) != kNsisMagic) return std::nullopt;
    return NsisHeader{*flags, *headerLength, *dataLength};
}

// Looks at the first place where the prefix occurs and takes what follows, up to a stop character,
// a space or an unprintable byte. The version must begin with a digit.
std::optional<std::string> FindVersionAfter(ByteView bytes, std::string_view prefix, std::string_view stops) {
    const auto text = Text(bytes);
    const auto at = text.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    while (end < text.size() && end - from < 24 && stops.find(text[end]) == std::string_view::npos && text[end] > ' ' &&
           text[end] < 0x7F)
        ++end;
    // Reaching the end of the bytes or 24 characters means no proper end was seen, so the text may
    // be cut off or something else; at most 23 characters are accepted.
    if (end == from || end == text.size() || end - from >= 24) return std::nullopt;
    if (text[from] < '0' || text[from] > '9') return std::nullopt;
    return std::string(text.substr(from, end - from));
}

// Turns the entries into at most four detections: compiler, linker, assembler and the Visual
// Studio release. Each carries exactly one line of evidence, which DetectOrigin relies on when it
// takes the first.
std::vector<Detection> MsvcDetections(const RichHeader& rich) {
    struct Seen {
        const msvc::Product* product;
        RichEntry entry;
    };
    std::vector<Seen> seen;
    for (const auto& entry : rich.entries) {
        // The first product range that holds the id wins, and entries with an id outside all
        // ranges are ignored.
        for (const auto& product : msvc::kProducts) {
            if (entry.productId >= product.first && entry.productId <= product.last) {
                seen.push_back({&product, entry});
                break;
            }
        }
    }
    std::vector<Detection> found;
    if (seen.empty()) return found;
    // The highest build stands for the tool, as linked libraries bring in objects from older
    // builds. With equal builds the larger object count decides.
    const auto best = [&](msvc::Tool tool) -> const Seen* {
        const Seen* pick = nullptr;
        for (const auto& s : seen) {
            if (s.product->tool != tool) continue;
            if (!pick || s.entry.build > pick->entry.build ||
                (s.entry.build == pick->entry.build && s.entry.count > pick->entry.count))
                pick = &s;
        }
        return pick;
    };
    // The last fitting row wins, so the rows of one generation must be in rising order of
    // firstBuild. The result is null when the build comes before all of them.
    const auto release = [](const Seen& s) -> const msvc::Release* {
        const msvc::Release* pick = nullptr;
        for (const auto& r : msvc::kReleases)
            if (r.generation == s.product->generation && s.entry.build >= r.firstBuild) pick = &r;
        return pick;
    };
    // Tool versions: the toolset's major, its minor from the release, and the build.
    const auto version = [&](const Seen& s, int major) {
        const auto* r = release(s);
        // Generations such as 710 carry their minor version in the number itself; the others take
        // it from the release, or 0 when none fits. The minor is padded to two digits, so 0 is
        // written "00".
        const int minor = s.product->generation % 100 == 10 ? 10 : (r ? r->toolsetMinor : 0);
        std::string minorText = std::to_string(minor);
        if (minorText.size() < 2) minorText.insert(0, "0");
        return std::to_string(major) + "." + minorText + "." + std::to_string(s.entry.build);
    };
    const auto entryText = [](const Seen& s) {
        return "Rich header: product " + Hex(s.entry.productId) + " build " + std::to_string(s.entry.build) + ", " +
               std::to_string(s.entry.count) + (s.entry.count == 1 ? " object" : " objects");
    };
    const std::string checksum = rich.checksumValid ? "" : " (checksum does not match)";
    const Seen* linker = best(msvc::Tool::Linker);
    if (const Seen* compiler = best(msvc::Tool::Compiler)) {
        // Compilers count from 12 (Visual C++ 6) to 18 (2013), then 19 from 2015 on.
        const int generation = compiler->product->generation;
        // Generation 1200 gives 12 + 6 = 18 and 1400 gives 14 + 5 = 19. The offset changes because
        // toolset number 13 was skipped while the compiler's count went on.
        const int major = generation >= 1400 ? generation / 100 + 5 : generation / 100 + 6;
        std::string language;
        for (const auto& s : seen) {
            // Compilers of other generations come with libraries and say nothing about the
            // program's language. Among the rest C++ wins over C, whichever comes first.
            if (s.product->tool != msvc::Tool::Compiler || s.product->generation != compiler->product->generation)
                continue;
            if (s.product->language == msvc::Language::Cpp) language = "C++";
            if (s.product->language == msvc::Language::C && language.empty()) language = "C";
        }
        found.push_back({DetectionKind::Compiler,
                         "Microsoft Visual C/C++",
                         version(*compiler, major),
                         {entryText(*compiler) + (language.empty() ? "" : " of " + language) + checksum}});
    }
    if (linker) {
        const int major = linker->product->generation / 100;
        found.push_back(
            {DetectionKind::Linker, "Microsoft Linker", version(*linker, major), {entryText(*linker) + checksum}});
    }
    if (const Seen* masm = best(msvc::Tool::Assembler))
        found.push_back({DetectionKind::Tool,
                         "Microsoft Macro Assembler",
                         version(*masm, masm->product->generation / 100),
                         {entryText(*masm) + checksum}});
    // The linker ran last and made the file itself, so its build names the release; the compiler
    // stands in when there is no linker entry.
    const Seen* anchor = linker ? linker : best(msvc::Tool::Compiler);
    if (anchor) {
        if (const auto* r = release(*anchor))
            found.push_back({DetectionKind::Tool,
                             "Visual Studio",
                             r->name,
                             {"build " + std::to_string(anchor->entry.build) + " of the " +
                              (linker ? std::string("linker") : std::string("compiler")) + " in the Rich header"}});
    }
    return found;
}

// Runs the detectors in a fixed order, which decides whose version stays and how findings of one
// kind are listed. A file that isn't a PE image gives an empty list.
std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification) {
    Findings found;
    if (!image.IsPe()) return {};
    const auto page = ReadClamped(file, 0, 4096);
    const auto rich = ReadRichHeader(ByteView(page), image.ntHeadersOffset);
    if (rich) {
        for (auto& d : MsvcDetections(*rich)) {
            found.Add(d.kind, d.name, d.version, d.evidence.front());
        }
    }
    DetectSections(image, found);
    DetectUpack(file, image, found);
    DetectUpx(file, image, found);
    DetectOverlay(file, image, found);
    DetectFromSignature(identification, found);
    constexpr std::size_t kClrDirectory = 14;
    // Both the address and the size must be set for the directory to count as present.
    if (image.headers.dataDirectories[kClrDirectory].virtualAddress != 0 &&
        image.headers.dataDirectories[kClrDirectory].size != 0)
        found.Add(DetectionKind::Runtime, ".NET (CLR)", "", "a CLR runtime header in data directory 14");
    // Has to come after the detectors above, as it asks for their findings. In a packed file the
    // sections and the linker version may be the packer's and not the program's. An installer or
    // archive doesn't prevent this step, since its stub is an ordinary program.
    if (!found.Has(DetectionKind::Packer) && !found.Has(DetectionKind::Protector))
        DetectMinGwAndLinkers(file, image, rich.has_value(), found);
    return found.Take();
}

}  // namespace core
