#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/detect/evidence/MarkOpenings.h"

namespace core {

// The "GCC: (GNU) 12-posix" texts GCC leaves in every object: the versions as written, in the
// order found, each once.
std::vector<std::string> FindGccVersions(ByteView bytes);
// The same over the text of `openings`, made with kGccOpening among them.
std::vector<std::string> FindGccVersions(const MarkOpenings& openings);
inline constexpr std::string_view kGccOpening = "GC";

// The version number of the mark that says most ("12.2" before "12"), as the compiler's.
std::string MostPreciseGccVersion(const std::vector<std::string>& versions);

}  // namespace core
