#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes/ByteView.h"
#include "core/detect/Findings.h"
#include "core/headers/PeImage.h"

namespace core {

// UPX's pack header ("UPX!" then version, format, method and level) and the version text the
// packer writes before it.
struct UpxInfo {
    std::string version;  // "3.96"; empty when the text is not there
    std::uint8_t method = 0;
    std::uint8_t level = 0;
};
std::optional<UpxInfo> ReadUpxInfo(ByteView bytes);
const char* UpxMethodName(std::uint8_t method);  // "NRV2B", "NRV2D", "NRV2E", "LZMA"; "" if unknown

// UPX, from the pack header in the headers' page with its sections or its version text.
void DetectUpx(ByteView page, const PeImage& image, Findings& found);

}  // namespace core
