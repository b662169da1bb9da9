/*
 * Recognizes Nim's system library in a block of bytes by two zero-terminated names, and reads the
 * compiler's version from the source path when one is there. The procedure's name is only a gate;
 * the text and version come from the first whole "fatal.nim", with the path before it.
 */
#include "core/detect/evidence/Nim.h"

#include <algorithm>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {

constexpr std::size_t kMostPath = 260;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<NimMarks> FindNimMarks(ByteView bytes) {
    const auto text = AsText(bytes);
    // The explicit length keeps the terminator in the search, so a longer name that merely begins
    // with "sysFatal" does not pass.
    if (text.find(std::string_view("sysFatal\0", 9)) == std::string_view::npos) return std::nullopt;
    constexpr std::string_view kFatal("fatal.nim\0", 10);
    for (auto at = text.find(kFatal); at != std::string_view::npos; at = text.find(kFatal, at + 1)) {
        // A whole name: after a terminator, or at the end of a path.
        if (at != 0 && text[at - 1] != '\0' && !IsSeparator(text[at - 1])) continue;
        NimMarks marks;
        marks.text = "fatal.nim";
        if (at != 0 && IsSeparator(text[at - 1])) {
            // Walks back over printable ASCII to the path's start, at most kMostPath bytes before
            // the name.
            std::size_t from = at;
            while (from > 0 && at - from < kMostPath && text[from - 1] >= ' ' && text[from - 1] < 0x7F) --from;
            const auto path = text.substr(from, at + kFatal.size() - 1 - from);
            marks.text = std::string(path);
            // "nim-1.6.10/lib/system/fatal.nim"
            for (auto n = path.find("nim-"); n != std::string_view::npos; n = path.find("nim-", n + 1)) {
                const auto rest = path.substr(n + 4);
                const auto version = LeadingVersion(rest);
                // Three numbers and a "lib" directory must follow: "nim-1.6.10/lib/" gives 1.6.10,
                // while "nim-2.0/lib/" and "nim-2.0.8/src/" give no version.
                if (!version.empty() && version.size() < rest.size() && IsSeparator(rest[version.size()]) &&
                    std::count(version.begin(), version.end(), '.') == 2 && version.back() != '.' &&
                    rest.substr(version.size() + 1, 4) == "lib" + std::string(1, rest[version.size()])) {
                    marks.version = version;
                    break;
                }
            }
        }
        return marks;
    }
    return std::nullopt;
}

}  // namespace core
