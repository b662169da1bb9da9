#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes/ByteView.h"
#include "core/bytes/ImageReader.h"
#include "core/detect/Findings.h"
#include "core/headers/PeImage.h"

namespace core {

// Borland's linker (Delphi's and C++Builder's, 2.25 in the headers) and what its compilers
// leave: an ".itext" section (initialisation code, since Delphi 2009), the RCDATA resources
// "DVCLAL" (the edition's licence check) and "PACKAGEINFO" (the units linked in), whose flags
// say which compiler produced the module.
inline constexpr int kBorlandLinkerMajor = 2;
inline constexpr int kBorlandLinkerMinor = 25;

// The producer the flags of a PACKAGEINFO resource name: "Delphi", "C++Builder", or empty
// when they say neither (a module of Delphi 3 or older, or no PACKAGEINFO at all).
std::string_view PackageInfoProducer(ByteView packageInfo);

// Delphi or C++Builder, in an image Borland's linker linked without a Rich header.
void DetectDelphi(const PeImage& image, ImageReader& reader, Findings& found);

}  // namespace core
