#include "core/detect/Marks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes/ThreadKept.h"
#include "core/detect/rules/ArchiveMarks.h"
#include "core/detect/rules/LibraryMarks.h"
#include "core/detect/rules/SectionMarks.h"
#include "core/detect/rules/SignatureMarks.h"
#include "core/detect/rules/VersionMarks.h"

namespace core {

namespace {

using rules::kLibraryMarks;
using rules::kSectionMarks;
using rules::kSignatureMarks;
using rules::kVersionMarks;

// A section's name (at most 8 bytes, none of them zero) as one number, zeros after its bytes:
// every section of every file is compared with every mark, so each comparison is one.
constexpr std::uint64_t NameKey(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i)
        key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}
struct SectionMarkKey {
    std::uint64_t key;
    std::uint64_t mask;  // the bytes compared: all for a whole name, the mark's own for a prefix
    std::size_t mark;    // in kSectionMarks
};
// The marks of whole names sorted by key, to be searched; the few prefixes apart, each tried.
constexpr std::size_t kPrefixMarks = [] {
    std::size_t n = 0;
    for (const auto& mark : kSectionMarks) n += mark.prefix;
    return n;
}();
constexpr auto kSectionMarkKeys = [] {
    std::array<SectionMarkKey, std::size(kSectionMarks)> keys{};
    std::size_t whole = 0, prefix = keys.size() - kPrefixMarks;
    for (std::size_t m = 0; m < keys.size(); ++m) {
        const auto& mark = kSectionMarks[m];
        const auto bytes = mark.name.size();
        // A mark longer than any section's name never matches.
        const std::uint64_t mask = bytes > 8                  ? 0
                                   : mark.prefix && bytes < 8 ? (std::uint64_t{1} << (8 * bytes)) - 1
                                                              : ~std::uint64_t{0};
        keys[mark.prefix ? prefix++ : whole++] = {bytes > 8 ? 1 : NameKey(mark.name), mask, m};
    }
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - kPrefixMarks),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    return keys;
}();

bool ContainsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto isWordChar = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const bool endOk = at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
        if (startOk && endOk) return true;
    }
    return false;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

void DetectSections(const PeImage& image, Findings& found) {
    const auto wholeEnd = kSectionMarkKeys.end() - static_cast<std::ptrdiff_t>(kPrefixMarks);
    for (const auto& section : image.sections) {
        const auto key = NameKey(section.name);
        const auto add = [&](const SectionMarkKey& k) {
            const auto& mark = kSectionMarks[k.mark];
            found.Add(mark.kind, mark.product, "", "section \"" + section.name + "\"");
        };
        const auto whole = std::lower_bound(kSectionMarkKeys.begin(), wholeEnd, key,
                                            [](const SectionMarkKey& k, std::uint64_t value) { return k.key < value; });
        for (auto k = whole; k != wholeEnd && k->key == key; ++k)
            if (k->mask != 0) add(*k);
        for (auto k = wholeEnd; k != kSectionMarkKeys.end(); ++k)
            if ((key & k->mask) == k->key) add(*k);
    }
}

void DetectFromSignature(const std::optional<std::string>& identification, Findings& found) {
    if (!identification || *identification == "Unknown") return;
    // A batch's files are named by a few signatures over and over: the mark the last text named
    // (or none) is kept by the calling thread instead of looking for each of the marks again.
    struct Kept {
        std::string lastText;
        const rules::SignatureMark* lastMark = nullptr;
        bool known = false;
    };
    auto& [lastText, lastMark, known] = core::ThreadKept<Kept>();
    if (!known || lastText != *identification) {
        const rules::SignatureMark* named = nullptr;
        for (const auto& mark : kSignatureMarks)
            if (ContainsWord(*identification, mark.word)) {
                named = &mark;
                break;
            }
        lastText = *identification;  // the text first: should it throw, what is kept still agrees
        lastMark = named;
        known = true;
    }
    if (lastMark) found.Add(lastMark->kind, lastMark->product, "", "entry-point signature \"" + *identification + "\"");
}

void DetectImports(const ImportTable& imports, Findings& found) {
    for (const auto& library : imports.libraries) {
        const auto name = Lower(library.name);
        if (name == "mscoree.dll") {
            for (const auto& function : library.functions) {
                if (function.name && (*function.name == "_CorExeMain" || *function.name == "_CorDllMain"))
                    found.Add(DetectionKind::Runtime, ".NET (CLR)", "", "imports mscoree.dll!" + *function.name);
            }
            continue;
        }
        for (const auto& mark : kLibraryMarks) {
            const bool hit = mark.prefix ? name.rfind(mark.library, 0) == 0 && name.size() > mark.library.size()
                                         : name == mark.library;
            // Package names ("rtl120.bpl") end in ".bpl"; a prefix alone would take "rtlxyz.dll".
            if (hit && (mark.library == "rtl" || mark.library == "vcl") && name.find(".bpl") == std::string::npos)
                continue;
            if (hit) {
                found.Add(mark.kind, mark.product, std::string(mark.version), "imports " + library.name);
                break;
            }
        }
    }
}

void DetectVersionInfo(const VersionInfo& version, Findings& found) {
    for (const auto& mark : kVersionMarks) {
        const auto* value = version.Find(std::string(mark.key));
        if (value && value->find(mark.contains) != std::string::npos && value->size() < 200) {
            const auto shown = value->substr(0, value->find_last_not_of(' ') + 1);
            found.Add(mark.kind, mark.product, "",
                      "version information: " + std::string(mark.key) + " \"" + shown + "\"");
        }
    }
}

void DetectSfxArchive(const Overlay& overlay, Findings& found) {
    for (const auto& a : rules::kArchiveMarks) {
        if (overlay.archive == a.archive)
            found.Add(DetectionKind::SfxArchive, a.name, "",
                      std::string("a ") + ArchiveName(a.archive) + " archive at the overlay's start");
    }
}

}  // namespace core
