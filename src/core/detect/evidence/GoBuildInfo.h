#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/bytes/ByteView.h"

namespace core {

// Go's build information block: "\xff Go buildinf:" at a 16-byte boundary, then the version.
struct GoBuildInfo {
    std::size_t offset = 0;  // of the magic, in the bytes given
    std::string version;     // "go1.19.8"; empty in the old layout that holds pointers only
};
std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes);

}  // namespace core
