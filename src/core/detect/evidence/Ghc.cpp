/*
 * Finds the runtime's entry first and then the compiler's version in a build path, which may be
 * missing without undoing the find.
 */
#include "core/detect/evidence/Ghc.h"

#include <algorithm>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

std::optional<GhcMarks> FindGhcMarks(ByteView bytes) {
    const auto text = AsText(bytes);
    if (text.find("(\"GHC RTS\", \"YES\")") == std::string_view::npos) return std::nullopt;
    GhcMarks marks;
    for (const std::string_view prefix : {"-windows-ghc-", "-windows\\ghc-", "-windows/ghc-"}) {
        // The first version accepted ends the search for the remaining prefixes too.
        for (auto at = text.find(prefix); at != std::string_view::npos && marks.version.empty();
             at = text.find(prefix, at + 1)) {
            // A number that fills all of `rest` is refused, since nothing shows where it ends.
            const auto rest = text.substr(at + prefix.size(), 16);
            const auto version = LeadingVersion(rest);
            // Three numbers, then the path goes on.
            if (version.size() < rest.size() && (rest[version.size()] == '\\' || rest[version.size()] == '/') &&
                !version.empty() && version.front() != '.' && version.back() != '.' &&
                std::count(version.begin(), version.end(), '.') == 2) {
                marks.version = version;
                // `at + 1` leaves out the prefix's leading hyphen: "windows-ghc-8.4.3".
                marks.path = std::string(text.substr(at + 1, prefix.size() - 1 + version.size()));
            }
        }
    }
    return marks;
}

}  // namespace core
