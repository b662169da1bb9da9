#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/bytes/FileSource.h"
#include "core/detect/Detection.h"
#include "core/headers/Overlay.h"
#include "core/headers/PeImage.h"

namespace core {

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

}  // namespace core
