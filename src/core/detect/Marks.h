#pragma once

#include <optional>
#include <string>

#include "core/detect/Findings.h"
#include "core/directories/Imports.h"
#include "core/directories/VersionInfo.h"
#include "core/headers/Overlay.h"
#include "core/headers/PeImage.h"

namespace core {

// The mark tables of rules/ applied: each names a tool by a name or a text it is known to write.

// Section names only a packer, protector or bundler writes (rules/SectionMarks.h).
void DetectSections(const PeImage& image, Findings& found);
// The packer or installer an entry-point signature's name says (rules/SignatureMarks.h).
void DetectFromSignature(const std::optional<std::string>& identification, Findings& found);
// Libraries whose import names a runtime or a language (rules/LibraryMarks.h); .NET's loader.
void DetectImports(const ImportTable& imports, Findings& found);
// Installers that sign their stub's version block (rules/VersionMarks.h).
void DetectVersionInfo(const VersionInfo& version, Findings& found);
// An archive at the overlay's start: a self-extracting program (rules/ArchiveMarks.h).
void DetectSfxArchive(const Overlay& overlay, Findings& found);

}  // namespace core
