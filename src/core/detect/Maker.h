#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/detect/Detection.h"

namespace core {

// One answer for people, from the detections (strongest first): the strongest one's name and
// version, and what says more beside it: for a compiler the toolset around it ("Rust 1.81.0 (MSVC
// 19.41, Visual Studio 2022 v17.11)", "GCC 12 (GNU ld 2.40)"), for a runtime the linker, for a
// packer or installer the compiler of what it wraps ("Inno Setup 6.3.0 (Delphi)"); empty when
// nothing tells.
std::string MakerText(const std::vector<Detection>& detections);

// Whether an entry-point signature's name names the strongest detection's maker (by its name
// or the words of rules/MakerNames.h); false for "Unknown" and when nothing was detected.
bool IdentificationNamesMaker(std::string_view identification, const std::vector<Detection>& detections);

// Whether the maker says what the identification does not: there is one, and the
// identification is "Unknown" or names another toolchain ("Microsoft Visual C++ 8.0" for the C
// runtime's start-up code of a Rust program). A name of no toolchain ("Wine builtin DLL") is
// left alone.
bool MakerAddsToIdentification(std::string_view identification, const std::vector<Detection>& detections);

}  // namespace core
