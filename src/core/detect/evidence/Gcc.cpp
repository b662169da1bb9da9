#include "core/detect/evidence/Gcc.h"

#include <algorithm>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {
constexpr std::string_view kGccMark = "GCC: (";
}  // namespace

std::vector<std::string> FindGccVersions(ByteView bytes) {
    return FindGccVersions(MarkOpenings(AsText(bytes), {kGccOpening}));
}

std::vector<std::string> FindGccVersions(const MarkOpenings& openings) {
    const auto text = openings.Text();
    std::vector<std::string> versions;
    // Every object of a program leaves its mark, mostly the same text as the one before: a
    // repeat of the last whole mark, its NUL included, is passed over at once.
    std::string_view last;
    for (std::size_t at = openings.Find(kGccMark); at != std::string_view::npos; at = openings.Find(kGccMark, at + 1)) {
        if (!last.empty() && text.substr(at, last.size()) == last) {
            at += last.size() - 1;
            continue;
        }
        const auto close = text.find(") ", at + kGccMark.size());
        if (close == std::string_view::npos || close - at > 64) continue;
        const std::size_t from = close + 2;
        std::size_t end = from;
        while (end < text.size() && end - from < 48 && text[end] >= ' ' && text[end] < 0x7F) ++end;
        if (end == from || end >= text.size() || text[end] != '\0') continue;
        const auto version = text.substr(from, end - from);
        if (LeadingVersion(version.substr(0, 1)).empty()) continue;
        last = text.substr(at, end + 1 - at);
        if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.emplace_back(version);
        if (versions.size() >= 8) break;
    }
    return versions;
}

// GCC writes its version as "12-posix", "12 20220819" or "8.3-win32 20190406": the number is
// what stands before the first character that is not a digit or a dot.
std::string MostPreciseGccVersion(const std::vector<std::string>& versions) {
    std::string best;
    for (const auto& v : versions) {
        const auto number = LeadingVersion(v);
        if (std::count(number.begin(), number.end(), '.') > std::count(best.begin(), best.end(), '.') || best.empty())
            best = number;
    }
    return best;
}

}  // namespace core
