#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The compiler version Delphi's RTL states in read-only data, "35.0" of "Embarcadero Delphi for
// Win32 compiler version 35.0 (28.0.48361.3236)"; nothing where the text is not there whole.
std::optional<std::string> DelphiCompilerVersion(ByteView readOnlyData);

// The package version of the runtime library a module was linked against, "280" of "rtl280"
// among the packages PACKAGEINFO says it requires; nothing for a module linked whole.
std::optional<std::string> PackageInfoRtlVersion(ByteView packageInfo);

// Delphi or C++Builder, in an image Borland's linker linked without a Rich header; Delphi's
// release where the compiler's text or the runtime package names it.
void DetectDelphi(const PeImage& image, ImageReader& reader, Findings& found);

}  // namespace core
