#pragma once

#include <optional>
#include <string>

#include "core/bytes/ByteView.h"

namespace core {

// What GHC's runtime leaves in read-only data: its information list, which opens with
// ("GHC RTS", "YES"), and, in Cabal's build paths, the compiler's version
// ("x86_64-windows-ghc-8.4.3", "x86_64-windows\ghc-9.2.5\").
struct GhcMarks {
    std::string path;     // the text the version was read from
    std::string version;  // "9.2.5", when a path says it
};
std::optional<GhcMarks> FindGhcMarks(ByteView bytes);

}  // namespace core
