#pragma once

#include <string_view>

#include "core/detect/Detection.h"

namespace core::rules {

// Installers that sign their stub's version block, as data: the key, a text its value holds.
struct VersionMark {
    std::string_view key;
    std::string_view contains;
    DetectionKind kind;
    std::string_view product;
};
inline constexpr VersionMark kVersionMarks[] = {
    {"CompanyName", "InstallShield", DetectionKind::Installer, "InstallShield"},
    {"ProductName", "InstallShield", DetectionKind::Installer, "InstallShield"},
    {"LegalCopyright", "InstallShield", DetectionKind::Installer, "InstallShield"},
    // The setup loader's own words: the compiler's and its tools' blocks name Inno Setup too.
    {"Comments", "This installation was built with Inno Setup", DetectionKind::Installer, "Inno Setup"},
    {"ProductName", "Squirrel", DetectionKind::Installer, "Squirrel"},
    {"FileDescription", "WinRAR self-extracting", DetectionKind::SfxArchive, "WinRAR SFX"},
    {"FileDescription", "7-Zip SFX", DetectionKind::SfxArchive, "7-Zip SFX"},
    {"InternalName", "7z.sfx", DetectionKind::SfxArchive, "7-Zip SFX"},
};

}  // namespace core::rules
