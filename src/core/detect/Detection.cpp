/*
 * Turns a DetectionKind into fixed text through two parallel switches, one for lower-case names
 * and one for display labels; both return string literals, so the pointers stay valid for the
 * program's life and are not freed by callers.
 */
#include "core/detect/Detection.h"

namespace core {

const char* DetectionKindName(DetectionKind kind) {
    switch (kind) {
    case DetectionKind::Compiler: return "compiler";
    case DetectionKind::Linker: return "linker";
    case DetectionKind::Runtime: return "runtime";
    case DetectionKind::Installer: return "installer";
    case DetectionKind::SfxArchive: return "sfx";
    case DetectionKind::Packer: return "packer";
    case DetectionKind::Protector: return "protector";
    case DetectionKind::Bundler: return "bundler";
    case DetectionKind::Tool: break;
    }
    // Tool breaks out to this return, shared with values outside the enumerators, so the result is
    // never null.
    return "tool";
}

const char* DetectionKindLabel(DetectionKind kind) {
    switch (kind) {
    case DetectionKind::Compiler: return "Compiler";
    case DetectionKind::Linker: return "Linker";
    case DetectionKind::Runtime: return "Runtime";
    case DetectionKind::Installer: return "Installer";
    case DetectionKind::SfxArchive: return "SFX";
    case DetectionKind::Packer: return "Packer";
    case DetectionKind::Protector: return "Protector";
    case DetectionKind::Bundler: return "Bundler";
    case DetectionKind::Tool: break;
    }
    return "Tool";
}

}  // namespace core
