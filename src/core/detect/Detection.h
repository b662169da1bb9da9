#pragma once

#include <string>
#include <vector>

namespace core {

// What made a file: each detection names one tool, with the version the file carries and the
// evidence seen, short texts saying what was found and where.
enum class DetectionKind { Compiler, Linker, Runtime, Installer, SfxArchive, Packer, Protector, Bundler, Tool };
const char* DetectionKindName(DetectionKind kind);   // "compiler", "linker", ..., "sfx", ...
const char* DetectionKindLabel(DetectionKind kind);  // "Compiler", "Linker", ..., "SFX", ...

struct Detection {
    DetectionKind kind = DetectionKind::Tool;
    std::string name;
    std::string version;  // empty when the file does not say
    std::vector<std::string> evidence;
};

}  // namespace core
