#pragma once

// The resource tree (type, name, language) with each leaf's data, the version information
// block and the manifest's text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"
#include "core/directories/VersionInfo.h"

namespace core {

// A directory entry's name: a number, or a text (kept as UTF-8).
struct ResourceName {
    std::uint32_t id = 0;
    std::optional<std::string> text;
};

// One leaf of the tree, with the names of the directories above it. A leaf found higher up
// than the language level lacks the names below it.
struct ResourceEntry {
    ResourceName type;
    std::optional<ResourceName> name;
    std::optional<ResourceName> language;
    std::uint32_t dataRva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
};

inline constexpr std::uint32_t kResourceVersion = 16;   // RT_VERSION
inline constexpr std::uint32_t kResourceManifest = 24;  // RT_MANIFEST

struct ResourceTable {
    std::vector<ResourceEntry> entries;   // in tree order
    std::optional<VersionInfo> version;   // from the first version resource
    std::optional<std::string> manifest;  // the first manifest's bytes, as text
    std::vector<std::string> notes;
};

// Caps: entries walked in the whole tree (a tree whose directories point back at each other
// is cut there too), the manifest's bytes read.
inline constexpr std::size_t kMaxResourceEntries = (1 << 16) / kTableCapDivisor;
inline constexpr std::size_t kMaxManifestSize = 1 << 20;
inline constexpr std::size_t kMaxResourceNameLength = 1024;

// `withVersion`: read the version block; `withManifest`: read the manifest.
std::optional<ResourceTable> ReadResources(ImageReader& reader, bool withVersion = true, bool withManifest = true);

// A resource looked up by its type and, if given, its id (named entries never match): the
// first entry below them, the tree walked only along that branch.
struct WantedResource {
    std::uint32_t type = 0;
    std::optional<std::uint32_t> id;
};
std::optional<ResourceEntry> FindResource(ImageReader& reader, WantedResource wanted);

// The version block alone (the tree walked only as far as needed).
std::optional<VersionInfo> ReadVersionResource(ImageReader& reader, std::vector<std::string>& notes);

}  // namespace core
