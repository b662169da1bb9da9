#include "core/detect/evidence/Zig.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/rules/ZigPanicTexts.h"

namespace core {

std::optional<ZigMarks> FindZigMarks(ByteView bytes) {
    const auto text = AsText(bytes);
    const auto has = [&](std::string_view panic) {
        // A skipping pass: the texts are long, and megabytes are searched.
        const std::boyer_moore_horspool_searcher searcher(panic.begin(), panic.end());
        return std::search(text.begin(), text.end(), searcher) != text.end();
    };
    // The first text alone first: without it, no other is looked for.
    const auto texts = std::span(rules::kZigPanicTexts);
    if (!has(texts.front())) return std::nullopt;
    ZigMarks marks{{texts.front()}};
    for (const auto panic : texts.subspan(1)) {
        if (marks.texts.size() >= rules::kZigLeastPanicTexts) break;
        if (has(panic)) marks.texts.push_back(panic);
    }
    if (marks.texts.size() < rules::kZigLeastPanicTexts) return std::nullopt;
    return marks;
}

}  // namespace core
