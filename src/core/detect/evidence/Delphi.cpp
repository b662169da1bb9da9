/*
 * Gathers evidence of Borland's compilers from a section name and RCDATA resources, and adds at
 * most one compiler finding. DetectDelphi collects the evidence as strings and asks
 * PackageInfoProducer which product the flags name. It tests neither the linker version nor the
 * Rich header, though its evidence text states both, so the caller must have checked them.
 */
#include "core/detect/evidence/Delphi.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/directories/Resources.h"

namespace core {

namespace {

constexpr std::uint32_t kResourceRcdata = 10;  // RT_RCDATA
// The producer's bits of PACKAGEINFO's flags (pfProducerMask), and their values.
constexpr std::uint32_t kProducerMask = 0x0C000000;
constexpr std::uint32_t kProducerCppBuilder = 0x08000000;
constexpr std::uint32_t kProducerDelphi = 0x0C000000;
// The most of PACKAGEINFO read: its flags open it.
constexpr std::size_t kPackageInfoHead = 4;

}  // namespace

// Bits outside the mask are ignored: 0x8C000011 masked gives 0x0C000000, so Delphi. Fewer than
// four bytes hold no flags and name no producer.
std::string_view PackageInfoProducer(ByteView packageInfo) {
    const auto flags = packageInfo.U32(0);
    if (!flags) return {};
    switch (*flags & kProducerMask) {
    case kProducerDelphi: return "Delphi";
    case kProducerCppBuilder: return "C++Builder";
    default: return {};
    }
}

void DetectDelphi(const PeImage& image, ImageReader& reader, Findings& found) {
    std::vector<std::string> evidence;
    if (std::any_of(image.sections.begin(), image.sections.end(),
                    [](const SectionHeader& s) { return s.name == ".itext"; }))
        evidence.push_back("an \".itext\" section");
    std::string_view producer;
    if (const auto resources = ReadResources(reader, false, false)) {
        for (const auto& entry : resources->entries) {
            // The type must be the number 10 and the name a text; entries named by number are
            // passed over.
            if (entry.type.id != kResourceRcdata || entry.type.text || !entry.name || !entry.name->text) continue;
            const auto& name = *entry.name->text;
            if (name != "DVCLAL" && name != "PACKAGEINFO") continue;
            // A name met again is skipped before its flags are read, so the first PACKAGEINFO
            // alone decides the producer.
            if (std::find(evidence.begin(), evidence.end(), "RCDATA \"" + name + "\"") != evidence.end()) continue;
            evidence.push_back("RCDATA \"" + name + "\"");
            if (name == "PACKAGEINFO" && producer.empty()) {
                if (const auto bytes = reader.Bytes(entry.dataRva, std::min<std::size_t>(entry.size, kPackageInfoHead)))
                    producer = PackageInfoProducer(*bytes);
            }
        }
    }
    // The section alone could be any linker's name; a resource the compilers write is needed.
    if (std::none_of(evidence.begin(), evidence.end(), [](const std::string& e) { return e.rfind("RCDATA", 0) == 0; }))
        return;
    std::string text = "linker version 2.25 without a Rich header, as Borland's linker writes it";
    for (const auto& e : evidence) text += "; " + e;
    if (!producer.empty()) text += "; PACKAGEINFO's flags name " + std::string(producer);
    // With DVCLAL alone, or flags that name neither product, the finding keeps the joint name.
    found.Add(DetectionKind::Compiler, producer.empty() ? "Delphi/C++Builder" : producer, "", text);
}

}  // namespace core
