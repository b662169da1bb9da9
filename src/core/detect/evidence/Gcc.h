#pragma once

#include <string>
#include <vector>

#include "core/bytes/ByteView.h"

namespace core {

// The "GCC: (GNU) 12-posix" texts GCC leaves in every object: the versions as written, in the
// order found, each once.
std::vector<std::string> FindGccVersions(ByteView bytes);

// The version number of the mark that says most ("12.2" before "12"), as the compiler's.
std::string MostPreciseGccVersion(const std::vector<std::string>& versions);

}  // namespace core
