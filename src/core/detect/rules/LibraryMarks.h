/*
 * Maps the names of imported libraries to what they tell about a program: a compiler or runtime,
 * its product name and, where the library's name settles it, a version. Each row is plain data and
 * says itself how its name is to be compared, so support for another library is another row.
 * Several rows may lead to the same product, as the four MinGW-w64 ones do, and one program can
 * import libraries from more than one of them.
 */
#pragma once

#include <string_view>

#include "core/detect/Detection.h"

namespace core::rules {

// Libraries whose import names a runtime or a language, as data: the name matched in lower
// case, whole or as a prefix, and the version the name itself carries.
struct LibraryMark {
    // Written in lower case in every row, to suit the lower-case match; a capital letter here
    // would keep the row from matching.
    std::string_view library;
    // When true, library is only the start of the name: "mfc140" takes in both mfc140.dll and
    // mfc140u.dll. When false, the whole name has to be equal, so those rows include ".dll", and
    // vcruntime140.dll and vcruntime140d.dll need a row each.
    bool prefix;
    // Compiler only for the two Visual Basic rows; the others are Runtime.
    DetectionKind kind;
    std::string_view product;
    // Text for display, not a number to compare: it may hold a year or "debug", as in "14 (2015 or
    // later), debug". Empty where the row settles no version. For example, rtl280.bpl matches the
    // "rtl" prefix, which covers many releases; kDelphiReleases is the table that ties package
    // number 280 to release 11.
    std::string_view version;
};
// Rows can overlap: cc3250mt.dll matches its own row and the "cc32" prefix. Both give the same
// kind, product and empty version, so the answer does not depend on which is met first. Keep that
// true when adding a prefix, or check which names of other rows it reaches.
inline constexpr LibraryMark kLibraryMarks[] = {
    {"msvbvm60.dll", false, DetectionKind::Compiler, "Visual Basic", "6.0"},
    {"msvbvm50.dll", false, DetectionKind::Compiler, "Visual Basic", "5.0"},
    {"msvcr70.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "7.0 (.NET 2002)"},
    {"msvcr71.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "7.1 (.NET 2003)"},
    {"msvcr80.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "8.0 (2005)"},
    {"msvcr90.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "9.0 (2008)"},
    {"msvcr100.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "10.0 (2010)"},
    {"msvcr110.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "11.0 (2012)"},
    {"msvcr120.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "12.0 (2013)"},
    {"vcruntime140.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "14 (2015 or later)"},
    {"vcruntime140d.dll", false, DetectionKind::Runtime, "Microsoft Visual C++ runtime", "14 (2015 or later), debug"},
    {"msvcp60.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "6.0"},
    {"msvcp71.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "7.1"},
    {"msvcp80.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "8.0"},
    {"msvcp90.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "9.0"},
    {"msvcp100.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "10.0"},
    {"msvcp110.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "11.0"},
    {"msvcp120.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "12.0"},
    {"msvcp140.dll", false, DetectionKind::Runtime, "Microsoft C++ library", "14"},
    {"mfc42", true, DetectionKind::Runtime, "MFC", "4.2"},
    {"mfc70", true, DetectionKind::Runtime, "MFC", "7.0"},
    {"mfc71", true, DetectionKind::Runtime, "MFC", "7.1"},
    {"mfc80", true, DetectionKind::Runtime, "MFC", "8.0"},
    {"mfc90", true, DetectionKind::Runtime, "MFC", "9.0"},
    {"mfc100", true, DetectionKind::Runtime, "MFC", "10.0"},
    {"mfc110", true, DetectionKind::Runtime, "MFC", "11.0"},
    {"mfc120", true, DetectionKind::Runtime, "MFC", "12.0"},
    {"mfc140", true, DetectionKind::Runtime, "MFC", "14"},
    {"libgcc_s_", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libstdc++-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libwinpthread-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"libgfortran-", true, DetectionKind::Runtime, "MinGW-w64 GCC runtime", ""},
    {"cygwin1.dll", false, DetectionKind::Runtime, "Cygwin", ""},
    {"msys-2.0.dll", false, DetectionKind::Runtime, "MSYS2", ""},
    {"borlndmm.dll", false, DetectionKind::Runtime, "Delphi/C++Builder memory manager", ""},
    {"cc3250mt.dll", false, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"cc3260mt.dll", false, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"cc32", true, DetectionKind::Runtime, "C++Builder runtime", ""},
    {"rtl", true, DetectionKind::Runtime, "Delphi/C++Builder packages", ""},
    {"vcl", true, DetectionKind::Runtime, "Delphi/C++Builder packages", ""},
    {"qtcore4.dll", false, DetectionKind::Runtime, "Qt", "4"},
    {"qt5core.dll", false, DetectionKind::Runtime, "Qt", "5"},
    {"qt6core.dll", false, DetectionKind::Runtime, "Qt", "6"},
};

}  // namespace core::rules
