/*
 * Collects detections in one vector, merging repeats as they arrive, and ranks them only in Take.
 * Until then the list keeps insertion order, apart from what First moves to the front. Take's sort
 * is stable, so that entry ends up leading its own kind, provided First ran before it.
 */
#include "core/detect/Findings.h"

#include <algorithm>
#include <iterator>

namespace core {

// The reference names the same detection only until a later Add reallocates the vector or First
// reorders it.
Detection& Findings::Add(DetectionKind kind, std::string_view name, std::string version, std::string evidence) {
    for (auto& d : list_) {
        if (d.kind == kind && d.name == name) {
            if (d.version.empty()) d.version = std::move(version);
            d.evidence.push_back(std::move(evidence));
            return d;
        }
    }
    list_.push_back({kind, std::string(name), std::move(version), {std::move(evidence)}});
    return list_.back();
}

void Findings::First(const Detection& d) {
    // Matched by address: a copy moves nothing.
    const auto at = std::find_if(list_.begin(), list_.end(), [&](const Detection& e) { return &e == &d; });
    if (at != list_.end()) std::rotate(list_.begin(), at, at + 1);
}

bool Findings::Has(DetectionKind kind) const {
    return std::any_of(list_.begin(), list_.end(), [&](const Detection& d) { return d.kind == kind; });
}

std::vector<Detection> Findings::Take() {
    static constexpr DetectionKind kOrder[] = {
        DetectionKind::Protector,  DetectionKind::Packer,  DetectionKind::Installer,
        DetectionKind::SfxArchive, DetectionKind::Bundler, DetectionKind::Compiler,
        DetectionKind::Runtime,    DetectionKind::Linker,  DetectionKind::Tool};
    const auto rank = [](DetectionKind kind) { return std::find(std::begin(kOrder), std::end(kOrder), kind); };
    // An insertion sort: stable, and a handful of items need no buffer.
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        // Landing after equal ranks keeps their order: Linker, Compiler A, Compiler B becomes A,
        // B, Linker.
        const auto to = std::upper_bound(list_.begin(), it, *it, [&](const Detection& a, const Detection& b) {
            return rank(a.kind) < rank(b.kind);
        });
        std::rotate(to, it, it + 1);
    }
    return std::move(list_);
}

}  // namespace core
