#include "core/detect/evidence/Rust.h"

#include <algorithm>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/rules/RustReleases.h"

namespace core {

std::optional<RustMarks> FindRustMarks(ByteView bytes) {
    return FindRustMarks(MarkOpenings(AsText(bytes), {kRustOpening}));
}

std::optional<RustMarks> FindRustMarks(const MarkOpenings& openings) {
    const auto text = openings.Text();
    // The panic texts first: a space and a backquote are rare together in any other data, so
    // the search is a quick pass over most files.
    static constexpr std::string_view kPanics[] = {"called `Option::unwrap()` on a `None` value",
                                                   "called `Result::unwrap()` on an `Err` value"};
    std::string_view panic;
    for (std::size_t space = openings.Find(kRustOpening); space != std::string_view::npos && panic.empty();
         space = openings.Find(kRustOpening, space + 1)) {
        const std::size_t at = space + 1;  // the backquote
        if (at < 7 || text.substr(at - 7, 8) != "called `") continue;
        for (const auto candidate : kPanics)
            if (text.substr(at - 7, candidate.size()) == candidate) panic = candidate;
    }
    if (panic.empty()) return std::nullopt;
    // Built on Windows, the paths below the compiler's prefix have backslashes.
    static constexpr std::string_view kLibraries[] = {
        "library/core/src/",     "library/std/src/", "library/alloc/src/",   "src/libcore/",
        "src/libstd/",           "src/liballoc/",    "library\\core\\src\\", "library\\std\\src\\",
        "library\\alloc\\src\\", "src\\libcore\\",   "src\\libstd\\",        "src\\liballoc\\"};
    std::size_t path = std::string_view::npos;
    for (const auto library : kLibraries) path = std::min(path, text.find(library));
    if (path == std::string_view::npos) return std::nullopt;
    RustMarks marks;
    marks.panicText = std::string(panic);
    // From the library's folder to the ".rs" that ends the file's name: what stands before
    // the folder may be the end of another text, as texts follow one another without a
    // separator.
    std::size_t end = text.find(".rs", path);
    end = end == std::string_view::npos || end - path > 96 ? path + 16 : end + 3;
    marks.sourcePath = std::string(text.substr(path, end - path));
    // The compiler's own prefix of the sources, "/rustc/<commit>/" ("/rustc/<commit>\\" on
    // Windows), or a distribution's
    // folder named after the version, "rustc-1.63.0/".
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (auto at = text.find("/rustc/"); at != std::string_view::npos && marks.commit.empty();
         at = text.find("/rustc/", at + 1)) {
        const auto commit = text.substr(at + 7, 41);
        if (commit.size() == 41 && (commit[40] == '/' || commit[40] == '\\') &&
            std::all_of(commit.begin(), commit.end() - 1, hex))
            marks.commit = std::string(commit.substr(0, 40));
    }
    for (auto at = text.find("rustc-"); at != std::string_view::npos && marks.version.empty();
         at = text.find("rustc-", at + 1)) {
        const auto rest = text.substr(at + 6, 24);
        const auto version = LeadingVersion(rest);
        if (version.size() < rest.size() && rest[version.size()] == '/' && !version.empty() && version.front() != '.' &&
            version.back() != '.' && version.find('.') != std::string::npos)
            marks.version = version;
    }
    return marks;
}

std::string_view RustReleaseOfCommit(std::string_view commit) {
    for (const auto& release : rules::kRustReleases)
        if (release.commit == commit) return release.version;
    return {};
}

}  // namespace core
