#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes/ByteView.h"
#include "core/bytes/ImageReader.h"
#include "core/detect/Findings.h"

namespace core {

// .NET's application host (the SDK's apphost.exe, or singlefilehost.exe), as `dotnet publish`
// writes it for an app (.NET Core 3.0 and later): Microsoft's C++ program that finds the runtime
// and starts the app. Its data keeps a 32-byte signature the SDK looks for; the 8 bytes before it
// hold the file offset of a single-file bundle's header, which the SDK writes there when it
// appends the app's files, and 0 otherwise.
struct DotnetHostSignature {
    std::size_t at = 0;                    // where the signature starts in the bytes searched
    std::uint64_t bundleHeaderOffset = 0;  // 0: no bundle
};
std::optional<DotnetHostSignature> FindDotnetHostSignature(ByteView data);

// The host's version, "8.0.26" of its "8.0.26 @Commit: ace9703c..." text.
std::optional<std::string> FindDotnetHostVersion(ByteView readOnlyData);

// A single-file bundle's header: its format's version and the number of files it holds.
struct DotnetBundleHeader {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t files = 0;
};
std::optional<DotnetBundleHeader> ReadDotnetBundleHeader(ByteView bytes);

// The apphost, and a single-file bundle where the offset before its signature leads to one.
void DetectDotnetHost(ImageReader& reader, std::uint64_t fileSize, Findings& found);

}  // namespace core
