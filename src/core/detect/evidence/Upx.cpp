#include "core/detect/evidence/Upx.h"

#include <algorithm>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

std::optional<UpxInfo> ReadUpxInfo(ByteView bytes) {
    const auto text = AsText(bytes);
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

}  // namespace core
