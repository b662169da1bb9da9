#pragma once

#include <string_view>

namespace core::rules {

// The words by which an entry-point signature's name names the maker a detection names, where
// they are not the detection's own name: "Microsoft Visual C++ 8.0" names the compiler the Rich
// header calls "Microsoft Visual C/C++", "MinGW-w64 x86-64 console" names GCC's runtime.
struct MakerNames {
    std::string_view detection;
    std::string_view words[5];
};
inline constexpr MakerNames kMakerNames[] = {
    {"Microsoft Visual C/C++", {"Microsoft Visual C", "Visual C++", "MSVC"}},
    {"GCC", {"GCC", "MinGW", "GNU C"}},
    {"Delphi", {"Delphi", "Borland", "Embarcadero", "CodeGear"}},
    {"C++Builder", {"C++Builder", "Borland", "Embarcadero", "CodeGear"}},
    {"Delphi/C++Builder", {"Delphi", "C++Builder", "Borland", "Embarcadero", "CodeGear"}},
    {"GHC (Haskell)", {"GHC", "Haskell"}},
    {".NET (CLR)", {".NET", "C#", "CLR", "Mono"}},
};

// Words by which an entry-point signature's name names a toolchain at all (beside the packers'
// and installers' names, which the detections' own names cover).
inline constexpr std::string_view kToolchainWords[] = {"Microsoft Visual C",
                                                       "Visual C++",
                                                       "MSVC",
                                                       "Visual Basic",
                                                       "GCC",
                                                       "MinGW",
                                                       "GNU C",
                                                       "Go",
                                                       "Rust",
                                                       "Delphi",
                                                       "Borland",
                                                       "Embarcadero",
                                                       "C++Builder",
                                                       "CodeGear",
                                                       "GHC",
                                                       "Haskell",
                                                       ".NET",
                                                       "C#",
                                                       "Free Pascal",
                                                       "Watcom",
                                                       "LCC",
                                                       "Intel C",
                                                       "Nim",
                                                       "Zig",
                                                       "FASM",
                                                       "MASM"};

}  // namespace core::rules
