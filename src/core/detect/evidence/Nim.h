#pragma once

#include <optional>
#include <string>

#include "core/bytes/ByteView.h"

namespace core {

// What Nim's system library leaves in read-only data when Nim's C output is compiled by GCC: the
// name of its "fatal.nim" (the file of its fatal errors, in their raise locations; the whole path
// in debug builds) beside its "sysFatal" procedure's name. The version where the path says it
// ("nim-1.6.10/lib/system/fatal.nim", as choosenim's toolchains lie).
struct NimMarks {
    std::string text;     // "fatal.nim", or the path it was read from
    std::string version;  // "1.6.10", when the path says it
};
std::optional<NimMarks> FindNimMarks(ByteView bytes);

}  // namespace core
