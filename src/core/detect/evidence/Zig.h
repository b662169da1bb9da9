#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"

namespace core {

// What Zig's compiler leaves in read-only data: the panic messages of the safety checks it builds
// in, at least a few distinct ones, the first of its table among them (rules/ZigPanicTexts.h).
// No version: a program carries Zig's only where its own code asks for it.
struct ZigMarks {
    std::vector<std::string_view> texts;  // those found, in the rules' order (the table's own texts)
};
std::optional<ZigMarks> FindZigMarks(ByteView bytes);

}  // namespace core
