#pragma once

#include <cstddef>
#include <string_view>

namespace core::rules {

// The texts of the safety checks that Zig's compiler builds into a program (Debug and
// ReleaseSafe builds, and any code compiled with runtime safety on): its standard library's
// panic messages. Each is looked for whole; those other runtimes share ("integer overflow",
// "division by zero", "reached unreachable code", "invalid enum value", found in Wine's modules,
// GRUB and Go's runtime) are left out. Over Debian's PE files, both labelled corpora and the
// npm packages checked, no file but Zig's carries one of these.
// The first stands in nearly every such program (an optional's unwrapping, `.?`, checks for it)
// and is looked for alone first: a file of another compiler costs one pass over its bytes.
inline constexpr std::string_view kZigPanicTexts[] = {
    "attempt to use null value",
    "attempt to unwrap error",
    "cast causes pointer to be null",
    "access of union field '",
    "index out of bounds: index ",
    "integer cast truncated bits",
    "exact division produced remainder",
    "for loop over objects with non-equal lengths",
    "attempt to cast negative value to unsigned integer",
    "shift amount is greater than the type size",
    "sentinel mismatch: expected ",
};
// How many distinct ones name Zig: a program built with safety on carries all of those its code
// can reach (bun 1.1.38 and 1.2.0 carry all eleven, 1.1.3 eight); a text or two could stand in any
// program's own messages.
inline constexpr std::size_t kZigLeastPanicTexts = 3;

}  // namespace core::rules
