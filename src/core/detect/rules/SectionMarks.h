/*
 * Ties the section names that packers, protectors and installers leave in a file to the product
 * and the kind of detection to report. It is constant data: supporting another product takes a
 * row, not code.
 */
#pragma once

#include <string_view>

#include "core/detect/Detection.h"

namespace core::rules {

// Section names that only a packer, protector or bundler writes, as data.
struct SectionMark {
    // Spelled in the letter case the tool writes; where two casings occur, as with .themida and
    // .Themida, each has its own row.
    std::string_view name;
    // Set on the MEW row alone, so MEW followed by other characters still counts; the other rows
    // name the whole section.
    bool prefix;  // the name starts with it
    DetectionKind kind;
    std::string_view product;
};
// Several rows may give one product, as UPX0 and UPX1 do, so one file can match more than once.
inline constexpr SectionMark kSectionMarks[] = {
    {"UPX0", false, DetectionKind::Packer, "UPX"},
    {"UPX1", false, DetectionKind::Packer, "UPX"},
    {".aspack", false, DetectionKind::Packer, "ASPack"},
    {".MPRESS1", false, DetectionKind::Packer, "MPRESS"},
    {".MPRESS2", false, DetectionKind::Packer, "MPRESS"},
    {"pec1", false, DetectionKind::Packer, "PECompact"},
    {"PEC2", false, DetectionKind::Packer, "PECompact"},
    {"PECompact2", false, DetectionKind::Packer, "PECompact"},
    {".petite", false, DetectionKind::Packer, "Petite"},
    {"MEW", true, DetectionKind::Packer, "MEW"},
    {".WWP32", false, DetectionKind::Packer, "WWPack32"},
    {"yC", false, DetectionKind::Protector, "yC (yoda's Crypter)"},
    {".yP", false, DetectionKind::Protector, "yoda's Protector"},
    {".nsp0", false, DetectionKind::Packer, "NsPack"},
    {".nsp1", false, DetectionKind::Packer, "NsPack"},
    {".RLPack", false, DetectionKind::Packer, "RLPack"},
    {"kkrunchy", false, DetectionKind::Packer, "kkrunchy"},
    {".themida", false, DetectionKind::Protector, "Themida"},
    {".Themida", false, DetectionKind::Protector, "Themida"},
    {".winlice", false, DetectionKind::Protector, "WinLicense"},
    {".vmp0", false, DetectionKind::Protector, "VMProtect"},
    {".vmp1", false, DetectionKind::Protector, "VMProtect"},
    {".enigma1", false, DetectionKind::Protector, "Enigma Protector"},
    {".wixburn", false, DetectionKind::Installer, "WiX Burn"},
};

}  // namespace core::rules
