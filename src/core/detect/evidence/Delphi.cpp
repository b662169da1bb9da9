#include "core/detect/evidence/Delphi.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/rules/DelphiReleases.h"
#include "core/directories/Resources.h"

namespace core {

namespace {

constexpr std::uint32_t kResourceRcdata = 10;  // RT_RCDATA
// The producer's bits of PACKAGEINFO's flags (pfProducerMask), and their values.
constexpr std::uint32_t kProducerMask = 0x0C000000;
constexpr std::uint32_t kProducerCppBuilder = 0x08000000;
constexpr std::uint32_t kProducerDelphi = 0x0C000000;
// The most of PACKAGEINFO read: its flags, then the packages required, which come first.
constexpr std::size_t kPackageInfoHead = 16 * 1024;
// The most of the first ".rdata" section searched for the compiler's text: Delphi's is small, the
// text near its start.
constexpr std::size_t kReadOnlyHead = 64 * 1024;
constexpr std::size_t kMostRequired = 1024;

const rules::DelphiRelease* ReleaseOf(std::string_view compiler, std::string_view package) {
    for (const auto& r : rules::kDelphiReleases)
        if ((!compiler.empty() && r.compiler == compiler) || (!package.empty() && r.package == package)) return &r;
    return nullptr;
}

}  // namespace

std::string_view PackageInfoProducer(ByteView packageInfo) {
    const auto flags = packageInfo.U32(0);
    if (!flags) return {};
    switch (*flags & kProducerMask) {
    case kProducerDelphi: return "Delphi";
    case kProducerCppBuilder: return "C++Builder";
    default: return {};
    }
}

std::optional<std::string> DelphiCompilerVersion(ByteView readOnlyData) {
    for (const std::string_view prefix : {"Delphi for Win32 compiler version ", "Delphi for Win64 compiler version "}) {
        auto version = FindVersionAfter(readOnlyData, prefix, " (");
        if (version && version->find('.') != std::string::npos) return version;
    }
    return std::nullopt;
}

std::optional<std::string> PackageInfoRtlVersion(ByteView packageInfo) {
    const auto count = packageInfo.U32(4);
    if (!count || *count > kMostRequired) return std::nullopt;
    const auto text = AsText(packageInfo);
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < *count; ++i) {
        ++at;  // the name's hash
        if (at >= text.size()) return std::nullopt;
        const auto end = text.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        const auto name = text.substr(at, end - at);
        at = end + 1;
        if (name.size() > 3 && name.size() <= 6 && name.substr(0, 3) == "rtl" &&
            std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(name.substr(3));
    }
    return std::nullopt;
}

void DetectDelphi(const PeImage& image, ImageReader& reader, Findings& found) {
    std::vector<std::string> evidence;
    if (std::any_of(image.sections.begin(), image.sections.end(),
                    [](const SectionHeader& s) { return s.name == ".itext"; }))
        evidence.push_back("an \".itext\" section");
    std::string_view producer;
    std::optional<std::string> package;
    if (const auto resources = ReadResources(reader, false, false)) {
        for (const auto& entry : resources->entries) {
            if (entry.type.id != kResourceRcdata || entry.type.text || !entry.name || !entry.name->text) continue;
            const auto& name = *entry.name->text;
            if (name != "DVCLAL" && name != "PACKAGEINFO") continue;
            if (std::find(evidence.begin(), evidence.end(), "RCDATA \"" + name + "\"") != evidence.end()) continue;
            evidence.push_back("RCDATA \"" + name + "\"");
            if (name == "PACKAGEINFO" && producer.empty()) {
                if (const auto bytes =
                        reader.Bytes(entry.dataRva, std::min<std::size_t>(entry.size, kPackageInfoHead))) {
                    producer = PackageInfoProducer(*bytes);
                    package = PackageInfoRtlVersion(*bytes);
                }
            }
        }
    }
    // The section alone could be any linker's name; a resource the compilers write is needed.
    if (std::none_of(evidence.begin(), evidence.end(), [](const std::string& e) { return e.rfind("RCDATA", 0) == 0; }))
        return;
    std::string text = "linker version 2.25 without a Rich header, as Borland's linker writes it";
    for (const auto& e : evidence) text += "; " + e;
    if (!producer.empty()) text += "; PACKAGEINFO's flags name " + std::string(producer);
    // The release: the compiler's own text, else the runtime package it requires.
    std::optional<std::string> compiler;
    const auto rdata = std::find_if(image.sections.begin(), image.sections.end(),
                                    [](const SectionHeader& s) { return s.name == ".rdata"; });
    if (rdata != image.sections.end())
        if (const auto bytes =
                reader.Bytes(rdata->virtualAddress, std::min<std::size_t>(rdata->virtualSize, kReadOnlyHead)))
            compiler = DelphiCompilerVersion(*bytes);
    const auto* release = ReleaseOf(compiler.value_or(""), package.value_or(""));
    if (compiler) text += "; Delphi's \"compiler version " + *compiler + "\" in \".rdata\"";
    if (package) text += "; PACKAGEINFO requires \"rtl" + *package + "\"";
    // C++Builder's modules carry Delphi's runtime too: the release is Delphi's alone.
    const bool delphi = producer != "C++Builder";
    found.Add(DetectionKind::Compiler, producer.empty() ? "Delphi/C++Builder" : producer,
              release && delphi ? std::string(release->release) : "", text);
}

}  // namespace core
