#include "core/detect/evidence/Zig.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/rules/ZigPanicTexts.h"

namespace core {

std::optional<ZigMarks> FindZigMarks(ByteView bytes) {
    const auto text = AsText(bytes);
    ZigMarks marks;
    std::size_t left = std::size(rules::kZigPanicTexts);
    for (const auto panic : rules::kZigPanicTexts) {
        // Enough found, or too few left to find enough: a file of another compiler is searched
        // for all but two of them, each in a skipping pass (the texts are long, and a section
        // of megabytes is searched).
        if (marks.texts.size() >= rules::kZigLeastPanicTexts || marks.texts.size() + left < rules::kZigLeastPanicTexts)
            break;
        --left;
        const std::boyer_moore_horspool_searcher searcher(panic.begin(), panic.end());
        if (std::search(text.begin(), text.end(), searcher) != text.end()) marks.texts.push_back(panic);
    }
    if (marks.texts.size() < rules::kZigLeastPanicTexts) return std::nullopt;
    return marks;
}

}  // namespace core
