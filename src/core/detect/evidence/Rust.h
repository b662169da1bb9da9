#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes/ByteView.h"
#include "core/detect/evidence/MarkOpenings.h"

namespace core {

// What Rust's standard library leaves in read-only data: its panic texts ("called
// `Option::unwrap()` on a `None` value") and the paths of its sources in panic locations
// ("library/core/src/str/mod.rs"; "src/libcore/..." before Rust 1.47), in official builds under
// the compiler's commit ("/rustc/<40 hex digits>/library/..."), in a distribution's under the
// folder it built from ("/usr/src/rustc-1.63.0/library/..."). Found when a panic text and a
// path of the standard library are both there.
struct RustMarks {
    std::string panicText;   // the first panic text found
    std::string sourcePath;  // the first path of the standard library's sources, as written
    std::string commit;      // the compiler's commit, when a path says it
    std::string version;     // "1.63.0", when a path says it
};
std::optional<RustMarks> FindRustMarks(ByteView bytes);
// The same over the text of `openings`, made with kRustOpening among them.
std::optional<RustMarks> FindRustMarks(const MarkOpenings& openings);
// What stands before the backquote of every panic text ("called `").
inline constexpr std::string_view kRustOpening = " `";

// The release an official build's commit stands for (rules/RustReleases.h); empty when the
// table does not know it.
std::string_view RustReleaseOfCommit(std::string_view commit);

}  // namespace core
