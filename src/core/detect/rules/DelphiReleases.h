#pragma once

#include <string_view>

namespace core::rules {

// Delphi's compiler versions (the "Embarcadero Delphi for Win32 compiler version 35.0" text its
// RTL keeps, the CompilerVersion constant) and the release each belongs to. The runtime
// packages a program links against carry the package version in their names ("rtl280"):
// ten times the compiler version less 70, since Delphi 2010; Delphi 2009's were "...120".
struct DelphiRelease {
    std::string_view compiler;
    std::string_view package;
    std::string_view release;
};
inline constexpr DelphiRelease kDelphiReleases[] = {
    {"20.0", "120", "2009"}, {"21.0", "140", "2010"}, {"22.0", "150", "XE"},   {"23.0", "160", "XE2"},
    {"24.0", "170", "XE3"},  {"25.0", "180", "XE4"},  {"26.0", "190", "XE5"},  {"27.0", "200", "XE6"},
    {"28.0", "210", "XE7"},  {"29.0", "220", "XE8"},  {"30.0", "230", "10"},   {"31.0", "240", "10.1"},
    {"32.0", "250", "10.2"}, {"33.0", "260", "10.3"}, {"34.0", "270", "10.4"}, {"35.0", "280", "11"},
    {"36.0", "290", "12"},
};

}  // namespace core::rules
