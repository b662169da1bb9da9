#include "core/detect/Detections.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "core/directories/ClrHeader.h"
#include "core/headers/FileLayout.h"
#include "core/bytes/ImageReader.h"
#include "core/directories/Imports.h"
#include "core/directories/Resources.h"
#include "core/directories/VersionInfo.h"
#include "core/detect/rules/MsvcTable.h"

namespace core {

namespace {

constexpr std::string_view kGoMagic = "\xff Go buildinf:";
constexpr std::string_view kGccMark = "GCC: (";
constexpr std::uint32_t kNsisSignature = 0xDEADBEEF;
constexpr std::string_view kNsisMagic = "NullsoftInst";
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
constexpr std::size_t kBeforeOverlay = 2048;
// The most of a Rust image's read-only data read for the compiler's version.
constexpr std::size_t kRustSectionRead = 8 * 1024 * 1024;
constexpr std::size_t kHeadersPage = 4096;

constexpr std::uint16_t kSubsystemEfiFirst = 10;
constexpr std::uint16_t kSubsystemEfiLast = 13;

// The loader tables' layouts, as data: the magic, where the setup data's offset lies, and how
// many bytes the closing CRC-32 covers (0: no CRC in this layout).
struct InnoLayout {
    std::string_view magic;
    std::string_view version;
    std::size_t setupDataAt;
    std::size_t checksummed;
};
constexpr InnoLayout kInnoLayouts[] = {
    {std::string_view("rDlPtS02\x87\x65Vx", 12), "1.2.10", 32, 0},
    {std::string_view("rDlPtS04\x87\x65Vx", 12), "4.0.0", 28, 0},
    {std::string_view("rDlPtS05\x87\x65Vx", 12), "4.0.3", 28, 0},
    {std::string_view("rDlPtS06\x87\x65Vx", 12), "4.0.10", 28, 36},
    {std::string_view("rDlPtS07\x87\x65Vx", 12), "4.1.6", 24, 32},
    // Since 5.1.5 a revision (1) follows the magic.
    {std::string_view("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12), "5.1.5", 28, 36},
    {std::string_view("nS5W7dT\x83\xAA\x1B\x0F\x6A", 12), "5.1.5", 28, 36},
};
constexpr std::uint32_t kInnoPointerMagic = 0x6F6E6E49;  // "Inno"
constexpr std::size_t kInnoPointerAt = 0x30;
constexpr std::size_t kInnoTableMax = 40;
constexpr std::uint32_t kInnoResource = 11111;
constexpr std::uint32_t kResourceRcdata = 10;  // RT_RCDATA

// The CRC-32 of zip and zlib (reflected polynomial 0xEDB88320), over a table of a few dozen
// bytes: bit by bit is enough.
std::uint32_t Crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        crc ^= *bytes.U8(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string_view Text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.bytes().data()), bytes.size()}; }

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

// A section's name (at most 8 bytes, none of them zero) as one number, zeros after its bytes:
// every section of every file is compared with every mark, so each comparison is one.
constexpr std::uint64_t NameKey(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i)
        key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}
struct SectionMarkKey {
    std::uint64_t key;
    std::uint64_t mask;  // the bytes compared: all for a whole name, the mark's own for a prefix
    std::size_t mark;    // in kSectionMarks
};
// The marks of whole names sorted by key, to be searched; the few prefixes apart, each tried.
constexpr std::size_t kPrefixMarks = [] {
    std::size_t n = 0;
    for (const auto& mark : kSectionMarks) n += mark.prefix;
    return n;
}();
constexpr auto kSectionMarkKeys = [] {
    std::array<SectionMarkKey, std::size(kSectionMarks)> keys{};
    std::size_t whole = 0, prefix = keys.size() - kPrefixMarks;
    for (std::size_t m = 0; m < keys.size(); ++m) {
        const auto& mark = kSectionMarks[m];
        const auto bytes = mark.name.size();
        // A mark longer than any section's name never matches.
        const std::uint64_t mask = bytes > 8                  ? 0
                                   : mark.prefix && bytes < 8 ? (std::uint64_t{1} << (8 * bytes)) - 1
                                                              : ~std::uint64_t{0};
        keys[mark.prefix ? prefix++ : whole++] = {bytes > 8 ? 1 : NameKey(mark.name), mask, m};
    }
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - kPrefixMarks),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    return keys;
}();

// Names in an entry-point signature that say which packer or installer wrote the code there.
struct SignatureMark {
    std::string_view word;
    DetectionKind kind;
    std::string_view product;
};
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

bool ContainsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto isWordChar = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const bool endOk = at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
        if (startOk && endOk) return true;
    }
    return false;
}

class Findings {
public:
    Findings() { list_.reserve(4); }
    Detection& Add(DetectionKind kind, std::string_view name, std::string version, std::string evidence) {
        for (auto& d : list_) {
            if (d.kind == kind && d.name == name) {
                if (d.version.empty()) d.version = std::move(version);
                d.evidence.push_back(std::move(evidence));
                return d;
            }
        }
        list_.push_back({kind, std::string(name), std::move(version), {std::move(evidence)}});
        return list_.back();
    }
    // Puts `d` first among those of its kind: the language of the program's own code before
    // the compilers of the runtime's objects beside it.
    void First(const Detection& d) {
        const auto at = std::find_if(list_.begin(), list_.end(), [&](const Detection& e) { return &e == &d; });
        if (at != list_.end()) std::rotate(list_.begin(), at, at + 1);
    }
    bool Has(DetectionKind kind) const {
        return std::any_of(list_.begin(), list_.end(), [&](const Detection& d) { return d.kind == kind; });
    }
    std::vector<Detection> Take() {
        // Strongest first: what wraps the program (packer, protector, installer) before what built it.
        static constexpr DetectionKind kOrder[] = {
            DetectionKind::Protector,  DetectionKind::Packer,  DetectionKind::Installer,
            DetectionKind::SfxArchive, DetectionKind::Bundler, DetectionKind::Compiler,
            DetectionKind::Runtime,    DetectionKind::Linker,  DetectionKind::Tool};
        const auto rank = [](DetectionKind kind) { return std::find(std::begin(kOrder), std::end(kOrder), kind); };
        // An insertion sort: stable, and a handful of items need no buffer.
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            const auto to = std::upper_bound(list_.begin(), it, *it, [&](const Detection& a, const Detection& b) {
                return rank(a.kind) < rank(b.kind);
            });
            std::rotate(to, it, it + 1);
        }
        return std::move(list_);
    }

private:
    std::vector<Detection> list_;
};

const SectionHeader* FindSection(const PeImage& image, std::string_view name) {
    for (const auto& section : image.sections)
        if (section.name == name) return &section;
    return nullptr;
}

// GCC writes its version as "12-posix", "12 20220819" or "8.3-win32 20190406": the number is
// what stands before the first character that is not a digit or a dot.
std::string GccNumber(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    return std::string(text.substr(0, n));
}

std::string MostPreciseGccVersion(const std::vector<std::string>& versions) {
    std::string best;
    for (const auto& v : versions) {
        const auto number = GccNumber(v);
        if (std::count(number.begin(), number.end(), '.') > std::count(best.begin(), best.end(), '.') || best.empty())
            best = number;
    }
    return best;
}

void DetectMinGwAndLinkers(const FileSource& file, const PeImage& image, bool hasRich, Findings& found) {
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
                          Hex(static_cast<std::uint32_t>(range.offset + go->offset)) +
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

void DetectSections(const PeImage& image, Findings& found) {
    const auto wholeEnd = kSectionMarkKeys.end() - static_cast<std::ptrdiff_t>(kPrefixMarks);
    for (const auto& section : image.sections) {
        const auto key = NameKey(section.name);
        const auto add = [&](const SectionMarkKey& k) {
            const auto& mark = kSectionMarks[k.mark];
            found.Add(mark.kind, mark.product, "", "section \"" + section.name + "\"");
        };
        const auto whole = std::lower_bound(kSectionMarkKeys.begin(), wholeEnd, key,
                                            [](const SectionMarkKey& k, std::uint64_t value) { return k.key < value; });
        for (auto k = whole; k != wholeEnd && k->key == key; ++k)
            if (k->mask != 0) add(*k);
        for (auto k = wholeEnd; k != kSectionMarkKeys.end(); ++k)
            if ((key & k->mask) == k->key) add(*k);
    }
}

void DetectUpack(ByteView page, const PeImage& image, Findings& found) {
    if (image.ntHeadersOffset != 0x10) return;
    if (const auto name = page.Sub(2, 12); name && Text(*name) == "KERNEL32.DLL")
        found.Add(DetectionKind::Packer, "Upack", "",
                  "\"KERNEL32.DLL\" inside the DOS header and the NT headers at offset 0x10");
}

void DetectUpx(ByteView page, const PeImage& image, Findings& found) {
    // The pack header sits in the headers' page, behind the section table.
    if (const auto info = ReadUpxInfo(page)) {
        std::string evidence = "UPX pack header";
        if (const char* method = UpxMethodName(info->method); *method) evidence += std::string(", method ") + method;
        const bool named = std::any_of(image.sections.begin(), image.sections.end(),
                                       [](const SectionHeader& s) { return s.name.rfind("UPX", 0) == 0; });
        // The header alone could be text in a stub; it counts with UPX's sections or version text.
        if (named || !info->version.empty()) found.Add(DetectionKind::Packer, "UPX", info->version, evidence);
    }
}

// Inno Setup: the loader's table, found in the resource or through the old pointer, then the
// setup data it points at. A table names the installer when its CRC-32 holds or the setup data
// opens with Inno Setup's text; a magic alone could be any file's bytes.
void DetectInno(const FileSource& file, ByteView page, ImageReader& reader, Findings& found) {
    ReadBytes tableBytes;
    std::string where;
    if (const auto pointer = ReadInnoTablePointer(page)) {
        tableBytes = ReadClamped(file, *pointer, kInnoTableMax);
        where = "at file offset " + Hex(*pointer) + " (the pointer at 0x30)";
    } else if (const auto entry = FindResource(reader, {kResourceRcdata, kInnoResource});
               entry && entry->name && !entry->name->text) {
        if (const auto bytes = reader.Bytes(entry->dataRva, std::min<std::size_t>(entry->size, kInnoTableMax))) {
            tableBytes.assign(bytes->bytes().begin(), bytes->bytes().end());
            where = "in the RCDATA resource 11111";
        }
    }
    const auto table = ReadInnoLoaderTable(ByteView(tableBytes));
    if (!table) return;
    const auto setupData = ReadClamped(file, table->setupDataOffset, 64);
    const auto version = ReadInnoSetupDataVersion(ByteView(setupData));
    if (!version && table->checksumValid != true) return;
    std::string evidence = "Inno Setup loader table (layout of " + std::string(table->layout) + ") " + where;
    if (table->checksumValid) evidence += *table->checksumValid ? ", its CRC-32 holds" : ", its CRC-32 does not hold";
    auto& d = found.Add(DetectionKind::Installer, "Inno Setup", version.value_or(""), evidence);
    if (version)
        d.evidence.push_back("\"Inno Setup Setup Data (" + *version + ")\" at file offset " +
                             Hex(table->setupDataOffset));
}

bool DetectOverlay(const FileSource& file, const std::optional<Overlay>& overlay, ByteView view, Findings& found) {
    // Symbols a linker left are no installer's or archive's data.
    if (!overlay || overlay->symbolTable) return false;
    if (ReadNsisHeader(view)) {
        const std::uint64_t before =
            overlay->range.offset > kBeforeOverlay ? overlay->range.offset - kBeforeOverlay : 0;
        const auto tail = ReadClamped(file, before, static_cast<std::size_t>(overlay->range.offset - before));
        auto version = FindVersionAfter(ByteView(tail), "Nullsoft Install System v", "<-\" ");
        found.Add(DetectionKind::Installer, "NSIS", version.value_or(""),
                  "NSIS data (\"NullsoftInst\") at the overlay's start, file offset " +
                      Hex(static_cast<std::uint32_t>(overlay->range.offset)));
        if (version)
            found.Add(DetectionKind::Installer, "NSIS", "",
                      "\"Nullsoft Install System v" + *version + "\" in the manifest");
        return true;
    }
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
    return true;
}

void DetectFromSignature(const std::optional<std::string>& identification, Findings& found) {
    if (!identification || *identification == "Unknown") return;
    for (const auto& mark : kSignatureMarks) {
        if (ContainsWord(*identification, mark.word)) {
            found.Add(mark.kind, mark.product, "", "entry-point signature \"" + *identification + "\"");
            return;
        }
    }
}

// Libraries whose import names a runtime or a language, as data: the name matched in lower
// case, whole or as a prefix, and the version the name itself carries.
struct LibraryMark {
    std::string_view library;
    bool prefix;
    DetectionKind kind;
    std::string_view product;
    std::string_view version;
};
constexpr LibraryMark kLibraryMarks[] = {
    {"msvbvm60.dll", false, DetectionKind::Compiler, "Visual Basic", "6.0"},
    {"msvbvm50.dll", false, DetectionKind::Compiler, "Visual Basic", "5.0"},
    {"msvcr70.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "7.0 (.NET 2002)"},
    {"msvcr71.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "7.1 (.NET 2003)"},
    {"msvcr80.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "8.0 (2005)"},
    {"msvcr90.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "9.0 (2008)"},
    {"msvcr100.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "10.0 (2010)"},
    {"msvcr110.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "11.0 (2012)"},
    {"msvcr120.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "12.0 (2013)"},
    {"vcruntime140.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "14 (2015 or later)"},
    {"vcruntime140d.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "14 (2015 or later), debug"},
    {"msvcp60.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "6.0"},
    {"msvcp71.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "7.1"},
    {"msvcp80.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "8.0"},
    {"msvcp90.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "9.0"},
    {"msvcp100.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "10.0"},
    {"msvcp110.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "11.0"},
    {"msvcp120.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "12.0"},
    {"msvcp140.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "14"},
    {"mfc42", true, DetectionKind::Runtime, "MFC", "4.2"},
    {"mfc70", true, DetectionKind::Runtime, "MFC", "7.0"},
    {"mfc71", true, DetectionKind::Runtime, "MFC", "7.1"},
    {"mfc80", true, DetectionKind::Runtime, "MFC", "8.0"},
    {"mfc90", true, DetectionKind::Runtime, "MFC", "9.0"},
    {"mfc100", true, DetectionKind::Runtime, "MFC", "10.0"},
    {"mfc110", true, DetectionKind::Runtime, "MFC", "11.0"},
    {"mfc120", true, DetectionKind::Runtime, "MFC", "12.0"},
    {"mfc140", true, DetectionKind::Runtime, "MFC", "14"},
    {"libgcc_s_", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libstdc++-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libwinpthread-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libgfortran-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"cygwin1.dll", false, DetectionKind::Runtime, "Cygwin", ""},
    {"msys-2.0.dll", false, DetectionKind::Runtime, "MSYS2", ""},
    {"borlndmm.dll", false, DetectionKind::Runtime, "Delphi/C++Builder memory manager", ""},
    {"cc3250mt.dll", false, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"cc3260mt.dll", false, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"cc32", true, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"rtl", true, DetectionKind::Runtime, "Delphi/C++Builder packages", ""},
    {"vcl", true, DetectionKind::Runtime, "Delphi/C++Builder packages", ""},
    {"qtcore4.dll", false, DetectionKind::Runtime, "Qt", "4"},
    {"qt5core.dll", false, DetectionKind::Runtime, "Qt", "5"},
    {"qt6core.dll", false, DetectionKind::Runtime, "Qt", "6"},
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

void DetectImports(const ImportTable& imports, Findings& found) {
    for (const auto& library : imports.libraries) {
        const auto name = Lower(library.name);
        if (name == "mscoree.dll") {
            for (const auto& function : library.functions) {
                if (function.name && (*function.name == "_CorExeMain" || *function.name == "_CorDllMain"))
                    found.Add(DetectionKind::Runtime, ".NET (CLR)", "", "imports mscoree.dll!" + *function.name);
            }
            continue;
        }
        for (const auto& mark : kLibraryMarks) {
            const bool hit = mark.prefix ? name.rfind(mark.library, 0) == 0 && name.size() > mark.library.size()
                                         : name == mark.library;
            // Package names ("rtl120.bpl") end in ".bpl"; a prefix alone would take "rtlxyz.dll".
            if (hit && (mark.library == "rtl" || mark.library == "vcl") && name.find(".bpl") == std::string::npos)
                continue;
            if (hit) {
                found.Add(mark.kind, mark.product, std::string(mark.version), "imports " + library.name);
                break;
            }
        }
    }
}

void DetectClr(const std::optional<ClrHeader>& clr, Findings& found) {
    if (!clr) return;
    std::string evidence = "CLR header, runtime " + std::to_string(clr->majorRuntimeVersion) + "." +
                           std::to_string(clr->minorRuntimeVersion);
    if (clr->flags & kClrIlOnly) evidence += ", IL only";
    if (clr->flags & kClr32BitRequired) evidence += ", 32-bit required";
    if (clr->flags & kClr32BitPreferred) evidence += ", 32-bit preferred";
    std::string version;
    if (clr->metadataVersion) {
        const auto& v = *clr->metadataVersion;
        if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            version = v;
            evidence += "; metadata version \"" + v + "\"";
        }
    }
    found.Add(DetectionKind::Runtime, ".NET (CLR)", version, evidence);
}

// Installers that sign their stub's version block, as data: the key, a text its value holds.
struct VersionMark {
    std::string_view key;
    std::string_view contains;
    DetectionKind kind;
    std::string_view product;
};
constexpr VersionMark kVersionMarks[] = {
    {"CompanyName", "InstallShield", DetectionKind::Installer, "InstallShield"},
    {"ProductName", "InstallShield", DetectionKind::Installer, "InstallShield"},
    {"LegalCopyright", "InstallShield", DetectionKind::Installer, "InstallShield"},
    {"Comments", "Inno Setup", DetectionKind::Installer, "Inno Setup"},
    {"ProductName", "Squirrel", DetectionKind::Installer, "Squirrel"},
    {"FileDescription", "WinRAR self-extracting", DetectionKind::SfxArchive, "WinRAR SFX"},
    {"FileDescription", "7-Zip SFX", DetectionKind::SfxArchive, "7-Zip SFX"},
    {"InternalName", "7z.sfx", DetectionKind::SfxArchive, "7-Zip SFX"},
};

void DetectVersionInfo(const VersionInfo& version, Findings& found) {
    for (const auto& mark : kVersionMarks) {
        const auto* value = version.Find(std::string(mark.key));
        if (value && value->find(mark.contains) != std::string::npos && value->size() < 200) {
            const auto shown = value->substr(0, value->find_last_not_of(' ') + 1);
            found.Add(mark.kind, mark.product, "",
                      "version information: " + std::string(mark.key) + " \"" + shown + "\"");
        }
    }
}

}  // namespace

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

std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes) {
    const auto text = Text(bytes);
    for (std::size_t at = text.find(kGoMagic); at != std::string_view::npos; at = text.find(kGoMagic, at + 1)) {
        if (at % 16 != 0) continue;
        GoBuildInfo info;
        info.offset = at;
        const auto flags = bytes.U8(at + 15);
        if (!flags) return info;
        // Since Go 1.18 the strings follow inline, each after its length as a varint.
        if ((*flags & 2) == 0) return info;
        std::size_t pos = at + 32;
        std::uint64_t length = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const auto b = bytes.U8(pos++);
            if (!b) return info;
            length |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
            if ((*b & 0x80) == 0) break;
        }
        if (length == 0 || length > 64) return info;
        const auto version = bytes.Sub(pos, static_cast<std::size_t>(length));
        if (!version) return info;
        const auto v = Text(*version);
        if (v.substr(0, 2) == "go" && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; }))
            info.version = std::string(v);
        return info;
    }
    return std::nullopt;
}

std::vector<std::string> FindGccVersions(ByteView bytes) {
    const auto text = Text(bytes);
    std::vector<std::string> versions;
    // Every object of a program leaves its mark, mostly the same text as the one before: a
    // repeat of the last whole mark, its NUL included, is passed over at once.
    std::string_view last;
    for (std::size_t at = text.find(kGccMark); at != std::string_view::npos; at = text.find(kGccMark, at + 1)) {
        if (!last.empty() && text.substr(at, last.size()) == last) {
            at += last.size() - 1;
            continue;
        }
        const auto close = text.find(") ", at + kGccMark.size());
        if (close == std::string_view::npos || close - at > 64) continue;
        const std::size_t from = close + 2;
        std::size_t end = from;
        while (end < text.size() && end - from < 48 && text[end] >= ' ' && text[end] < 0x7F) ++end;
        if (end == from || end >= text.size() || text[end] != '\0') continue;
        const auto version = text.substr(from, end - from);
        if (GccNumber(version.substr(0, 1)).empty()) continue;
        last = text.substr(at, end + 1 - at);
        if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.emplace_back(version);
        if (versions.size() >= 8) break;
    }
    return versions;
}

std::optional<RustMarks> FindRustMarks(ByteView bytes) {
    const auto text = Text(bytes);
    // The panic texts first: their backquote is rare in any other data, so the search is a
    // quick pass over most files.
    static constexpr std::string_view kPanics[] = {"called `Option::unwrap()` on a `None` value",
                                                   "called `Result::unwrap()` on an `Err` value"};
    std::string_view panic;
    for (std::size_t at = text.find('`'); at != std::string_view::npos && panic.empty(); at = text.find('`', at + 1)) {
        if (at < 7 || text.substr(at - 7, 8) != "called `") continue;
        for (const auto candidate : kPanics)
            if (text.substr(at - 7, candidate.size()) == candidate) panic = candidate;
    }
    if (panic.empty()) return std::nullopt;
    static constexpr std::string_view kLibraries[] = {"library/core/src/", "library/std/src/", "library/alloc/src/",
                                                      "src/libcore/",      "src/libstd/",      "src/liballoc/"};
    std::size_t path = std::string_view::npos;
    for (const auto library : kLibraries) path = std::min(path, text.find(library));
    if (path == std::string_view::npos) return std::nullopt;
    RustMarks marks;
    marks.panicText = std::string(panic);
    // From the library's folder to the ".rs" that ends the file's name: what stands before
    // the folder may be the end of another text, as texts follow one another without a
    // separator.
    std::size_t end = text.find(".rs", path);
    end = end == std::string_view::npos || end - path > 96 ? path + 16 : end + 3;
    marks.sourcePath = std::string(text.substr(path, end - path));
    // The compiler's own prefix of the sources, "/rustc/<commit>/", or a distribution's
    // folder named after the version, "rustc-1.63.0/".
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (auto at = text.find("/rustc/"); at != std::string_view::npos && marks.commit.empty();
         at = text.find("/rustc/", at + 1)) {
        const auto commit = text.substr(at + 7, 41);
        if (commit.size() == 41 && commit[40] == '/' && std::all_of(commit.begin(), commit.end() - 1, hex))
            marks.commit = std::string(commit.substr(0, 40));
    }
    for (auto at = text.find("rustc-"); at != std::string_view::npos && marks.version.empty();
         at = text.find("rustc-", at + 1)) {
        const auto rest = text.substr(at + 6, 24);
        const auto version = GccNumber(rest);  // digits and dots, as GCC's versions are read
        if (version.size() < rest.size() && rest[version.size()] == '/' && !version.empty() && version.front() != '.' &&
            version.back() != '.' && version.find('.') != std::string::npos)
            marks.version = version;
    }
    return marks;
}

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
        while (start > 0 && at - start < 12 &&
               ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.'))
            --start;
        const auto version = text.substr(start, at - 1 - start);
        if (version.size() >= 3 && version.find('.') != std::string_view::npos) info.version = std::string(version);
    }
    return info;
}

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
    if (!flags || !signature || !magic || !headerLength || !dataLength) return std::nullopt;
    if (*signature != kNsisSignature || Text(*magic) != kNsisMagic) return std::nullopt;
    return NsisHeader{*flags, *headerLength, *dataLength};
}

std::optional<std::string> FindVersionAfter(ByteView bytes, std::string_view prefix, std::string_view stops) {
    const auto text = Text(bytes);
    const auto at = text.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    while (end < text.size() && end - from < 24 && stops.find(text[end]) == std::string_view::npos && text[end] > ' ' &&
           text[end] < 0x7F)
        ++end;
    if (end == from || end == text.size() || end - from >= 24) return std::nullopt;
    if (text[from] < '0' || text[from] > '9') return std::nullopt;
    return std::string(text.substr(from, end - from));
}

std::optional<InnoLoaderTable> ReadInnoLoaderTable(ByteView bytes) {
    for (const auto& layout : kInnoLayouts) {
        const auto magic = bytes.Sub(0, layout.magic.size());
        if (!magic || Text(*magic) != layout.magic) continue;
        const auto offset = bytes.U32(layout.setupDataAt);
        if (!offset) return std::nullopt;
        InnoLoaderTable table{layout.version, *offset, std::nullopt};
        if (layout.version == "5.1.5") {
            const auto revision = bytes.U32(12);
            if (!revision || *revision != 1) return std::nullopt;
        }
        if (layout.checksummed != 0) {
            const auto covered = bytes.Sub(0, layout.checksummed);
            const auto stored = bytes.U32(layout.checksummed);
            if (covered && stored) table.checksumValid = Crc32(*covered) == *stored;
        }
        return table;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ReadInnoTablePointer(ByteView headers) {
    const auto magic = headers.U32(kInnoPointerAt);
    const auto offset = headers.U32(kInnoPointerAt + 4);
    const auto complement = headers.U32(kInnoPointerAt + 8);
    if (!magic || !offset || !complement || *magic != kInnoPointerMagic || *complement != ~*offset) return std::nullopt;
    return *offset;
}

std::optional<std::string> ReadInnoSetupDataVersion(ByteView bytes) {
    // The text fills a field of 64 bytes; "My Inno Setup Extensions" wrote the same layout.
    const auto field = bytes.Sub(0, std::min<std::size_t>(bytes.size(), 64));
    if (!field) return std::nullopt;
    for (const std::string_view prefix : {"Inno Setup Setup Data (", "My Inno Setup Extensions Setup Data ("}) {
        if (Text(*field).substr(0, prefix.size()) == prefix) return FindVersionAfter(*field, prefix, ")");
    }
    return std::nullopt;
}

std::vector<Detection> MsvcDetections(const RichHeader& rich) {
    struct Seen {
        const msvc::Product* product;
        RichEntry entry;
    };
    std::vector<Seen> seen;
    for (const auto& entry : rich.entries) {
        for (const auto& product : msvc::kProducts) {
            if (entry.productId >= product.first && entry.productId <= product.last) {
                seen.push_back({&product, entry});
                break;
            }
        }
    }
    std::vector<Detection> found;
    if (seen.empty()) return found;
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
    const auto release = [](const Seen& s) -> const msvc::Release* {
        const msvc::Release* pick = nullptr;
        for (const auto& r : msvc::kReleases)
            if (r.generation == s.product->generation && s.entry.build >= r.firstBuild) pick = &r;
        return pick;
    };
    // Tool versions: the toolset's major, its minor from the release, and the build.
    const auto version = [&](const Seen& s, int major) {
        const auto* r = release(s);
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
    // Static libraries bring objects of older toolsets whose build numbers may be higher (2005's
    // 50727 beside 2008's 21022): the program's own compiler is the linker's generation, or
    // else the newest one seen.
    const auto compilerOf = [&]() -> const Seen* {
        const Seen* pick = nullptr;
        for (const auto& s : seen) {
            if (s.product->tool != msvc::Tool::Compiler) continue;
            const auto rank = [&](const Seen& c) {
                const bool linkers = linker && c.product->generation == linker->product->generation;
                return std::make_tuple(linkers, c.product->generation, c.entry.build, c.entry.count);
            };
            if (!pick || rank(s) > rank(*pick)) pick = &s;
        }
        return pick;
    };
    if (const Seen* compiler = compilerOf()) {
        // Compilers count from 12 (Visual C++ 6) to 18 (2013), then 19 from 2015 on.
        const int generation = compiler->product->generation;
        const int major = generation >= 1400 ? generation / 100 + 5 : generation / 100 + 6;
        std::string language;
        for (const auto& s : seen) {
            if (s.product->tool != msvc::Tool::Compiler || s.product->generation != compiler->product->generation)
                continue;
            if (s.product->language == msvc::Language::Cpp) language = "C++";
            if (s.product->language == msvc::Language::C && language.empty()) language = "C";
        }
        found.push_back(
            {DetectionKind::Compiler,
             "Microsoft Visual C/C++",
             version(*compiler, major),
             {entryText(*compiler) + (language.empty() ? "" : "; " + language + " among the objects") + checksum}});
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
    const Seen* anchor = linker ? linker : compilerOf();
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

std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification) {
    if (!image.IsPe()) return {};
    ReadBytes head;
    const auto overlay = FindOverlay(file, image, kOverlayHeadSize, head);
    return DetectOrigin(file, image, identification, overlay, ByteView(head));
}

std::vector<Detection> DetectOrigin(const FileSource& file, const PeImage& image,
                                    const std::optional<std::string>& identification,
                                    const std::optional<Overlay>& overlayFound, ByteView overlayHead) {
    if (!image.IsPe()) return {};
    Findings found;
    const auto directory = [&](DirectorySlot slot) {
        return image.headers.dataDirectories[static_cast<std::size_t>(slot)].virtualAddress != 0;
    };
    // What the headers' page, the section table and the overlay's start tell, first: a batch
    // has read them already. The page is read once here: the Rich header, UPX's pack header,
    // Upack's mark and Inno's pointer lie in it (a Rich header behind a DOS stub longer than
    // the page is read apart).
    const auto page = ReadClamped(file, 0, kHeadersPage);
    const auto rich = image.ntHeadersOffset <= page.size()
                          ? ReadRichHeader(ByteView(page).Clamped(0, image.ntHeadersOffset), RichHash::None)
                          : ReadRichHeader(file, image, RichHash::None);
    if (rich) {
        for (auto& d : MsvcDetections(*rich)) found.Add(d.kind, d.name, d.version, d.evidence.front());
    }
    DetectSections(image, found);
    DetectUpack(ByteView(page), image, found);
    DetectUpx(ByteView(page), image, found);
    const bool overlay = DetectOverlay(file, overlayFound, overlayHead.Clamped(0, kOverlayHeadSize), found);
    DetectFromSignature(identification, found);
    // The readers of what the directories point at, made only where one is asked.
    std::optional<ImageReader> made;
    const auto reader = [&]() -> ImageReader& { return made ? *made : made.emplace(file, image); };
    if (directory(DirectorySlot::ClrRuntime)) DetectClr(ReadClrHeader(reader()), found);
    if (overlay && !found.Has(DetectionKind::Installer)) DetectInno(file, ByteView(page), reader(), found);
    const bool wrapped = found.Has(DetectionKind::Packer) || found.Has(DetectionKind::Protector);
    if (!wrapped) DetectMinGwAndLinkers(file, image, rich.has_value(), found);
    // The import table and the version block cost reads all over the image: they are asked
    // only what the cheaper evidence left open.
    if (!wrapped && directory(DirectorySlot::Import) && !found.Has(DetectionKind::Compiler) &&
        !found.Has(DetectionKind::Runtime))
        DetectImports(ReadImports(reader()), found);
    if (overlay && directory(DirectorySlot::Resource) && !found.Has(DetectionKind::Installer) &&
        !found.Has(DetectionKind::SfxArchive)) {
        std::vector<std::string> notes;
        if (const auto version = ReadVersionResource(reader(), notes)) DetectVersionInfo(*version, found);
    }
    return found.Take();
}

}  // namespace core
