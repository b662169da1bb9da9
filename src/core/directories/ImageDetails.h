#pragma once

// What an image holds beyond its headers, read only when asked for: imports, exports,
// resources, version information, debug directory, TLS, CLR header, Rich header and load
// configuration, each as typed records with notes where the file cut a structure short.

#include <optional>
#include <string>

#include "core/directories/ClrHeader.h"
#include "core/directories/DebugDirectory.h"
#include "core/directories/Exports.h"
#include "core/bytes/FileSource.h"
#include "core/directories/Imports.h"
#include "core/directories/LoadConfig.h"
#include "core/headers/PeImage.h"
#include "core/directories/Resources.h"
#include "core/directories/SecurityFeatures.h"
#include "core/headers/RichHeader.h"
#include "core/directories/Tls.h"
#include "core/directories/VersionInfo.h"

namespace core {

// Which groups to read; none by default, so an analysis reads nothing more than its headers.
struct DetailGroups {
    bool imports = false;  // with the import hash
    bool exports = false;
    bool resources = false;    // the tree, the version block and the manifest
    bool versionInfo = false;  // the version block alone
    bool debug = false;
    bool tls = false;
    bool clr = false;
    bool rich = false;
    bool loadConfig = false;
    bool security = false;  // reads the load configuration and the debug directory for it

    bool Any() const {
        return imports || exports || resources || versionInfo || debug || tls || clr || rich || loadConfig || security;
    }
    static DetailGroups All() { return {true, true, true, true, true, true, true, true, true, true}; }
};

struct ImageDetails {
    DetailGroups asked;                  // what was read
    std::optional<ImportTable> imports;  // set when asked for, empty tables when the image has none; with its hash
    std::optional<ExportTable> exports;
    std::optional<ResourceTable> resources;
    // From the resources, when versionInfo was asked for; its notes also say where finding the
    // block in the resource tree went wrong (a block that could not be read: those notes alone).
    std::optional<VersionInfo> version;
    std::optional<DebugDirectory> debug;
    std::optional<TlsDirectory> tls;
    std::optional<ClrHeader> clr;
    std::optional<RichHeader> rich;
    std::optional<LoadConfig> loadConfig;
    std::optional<SecurityFeatures> security;
};

// Reads the groups asked for from a PE image (one with the PE signature).
ImageDetails ReadImageDetails(const FileSource& file, const PeImage& image, const DetailGroups& groups);

}  // namespace core
