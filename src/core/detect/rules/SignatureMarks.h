/*
 * Ties words found in the name of an entry-point signature to the product and the kind of
 * detection to report, as constant data.
 */
#pragma once

#include <string_view>

#include "core/detect/Detection.h"

namespace core::rules {

// Names in an entry-point signature that say which packer or installer wrote the code there.
struct SignatureMark {
    // The signature's own wording, which can differ from the product reported: Nullsoft and NSIS
    // both give NSIS, and Mew and MEW both give MEW.
    std::string_view word;
    DetectionKind kind;
    // Spelled exactly as in kSectionMarks where both tables know the product, so that the two
    // kinds of evidence agree on one name.
    std::string_view product;
};
inline constexpr SignatureMark kSignatureMarks[] = {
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

}  // namespace core::rules
