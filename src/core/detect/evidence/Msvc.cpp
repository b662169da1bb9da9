#include "core/detect/evidence/Msvc.h"

#include <tuple>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/rules/MsvcTable.h"

namespace core {

namespace {
// 2017 v15.0 wrote 14.10: from then on the headers' minor is the toolset's.
constexpr int kFirstToolsetMinor = 10;
}  // namespace

std::vector<Detection> MsvcDetections(const RichHeader& rich, LinkerVersion header) {
    struct Seen {
        const msvc::Product* product;
        RichEntry entry;
    };
    std::vector<Seen> seen;
    for (const auto& entry : rich.entries) {
        for (const auto& product : msvc::kProducts) {
            if (entry.productId >= product.first && entry.productId <= product.last) {
                seen.push_back({&product, entry});
                break;
            }
        }
    }
    std::vector<Detection> found;
    if (seen.empty()) return found;
    const auto best = [&](msvc::Tool tool) -> const Seen* {
        const Seen* pick = nullptr;
        for (const auto& s : seen) {
            if (s.product->tool != tool) continue;
            if (!pick || s.entry.build > pick->entry.build ||
                (s.entry.build == pick->entry.build && s.entry.count > pick->entry.count))
                pick = &s;
        }
        return pick;
    };
    const Seen* linker = best(msvc::Tool::Linker);
    // Since 2017 the headers' linker version is the toolset's (14.16, 14.44, 14.51): it names
    // the release of the tools whose build is the linker's, the build then telling the update
    // within it (16.8 and 16.9 share 14.28). A build before the toolset's first release is a
    // preview of it; a toolset newer than the table knows is the newest release below it.
    const bool headerSays =
        linker && linker->product->generation == 1400 && header.major == 14 && header.minor >= kFirstToolsetMinor;
    const auto fromHeader = [&](const Seen& s) {
        return headerSays && s.product->generation == 1400 && s.entry.build == linker->entry.build;
    };
    const auto release = [&](const Seen& s) -> const msvc::Release* {
        const msvc::Release* pick = nullptr;
        if (fromHeader(s)) {
            const msvc::Release* below = nullptr;
            for (const auto& r : msvc::kReleases) {
                if (r.generation != 1400) continue;
                if (r.toolsetMinor == header.minor && (!pick || s.entry.build >= r.firstBuild)) pick = &r;
                if (r.toolsetMinor != 0 && r.toolsetMinor <= header.minor) below = &r;
            }
            return pick ? pick : below;
        }
        for (const auto& r : msvc::kReleases)
            if (r.generation == s.product->generation && s.entry.build >= r.firstBuild) pick = &r;
        return pick;
    };
    // Tool versions: the toolset's major, its minor from the header or the release, and the build.
    const auto version = [&](const Seen& s, int major) {
        const auto* r = release(s);
        const int minor = fromHeader(s)                       ? header.minor
                          : s.product->generation % 100 == 10 ? 10
                                                              : (r ? r->toolsetMinor : 0);
        std::string minorText = std::to_string(minor);
        if (minorText.size() < 2) minorText.insert(0, "0");
        return std::to_string(major) + "." + minorText + "." + std::to_string(s.entry.build);
    };
    const auto entryText = [](const Seen& s) {
        return "Rich header: product " + HexNumber(s.entry.productId) + " build " + std::to_string(s.entry.build) +
               ", " + std::to_string(s.entry.count) + (s.entry.count == 1 ? " object" : " objects");
    };
    const std::string checksum = rich.checksumValid ? "" : " (checksum does not match)";
    // Static libraries bring objects of older toolsets whose build numbers may be higher (2005's
    // 50727 beside 2008's 21022): the program's own compiler is the linker's generation, or
    // else the newest one seen.
    const auto compilerOf = [&]() -> const Seen* {
        const Seen* pick = nullptr;
        for (const auto& s : seen) {
            if (s.product->tool != msvc::Tool::Compiler) continue;
            const auto rank = [&](const Seen& c) {
                const bool linkers = linker && c.product->generation == linker->product->generation;
                return std::make_tuple(linkers, c.product->generation, c.entry.build, c.entry.count);
            };
            if (!pick || rank(s) > rank(*pick)) pick = &s;
        }
        return pick;
    };
    if (const Seen* compiler = compilerOf()) {
        // Compilers count from 12 (Visual C++ 6) to 18 (2013), then 19 from 2015 on.
        const int generation = compiler->product->generation;
        const int major = generation >= 1400 ? generation / 100 + 5 : generation / 100 + 6;
        std::string language;
        for (const auto& s : seen) {
            if (s.product->tool != msvc::Tool::Compiler || s.product->generation != compiler->product->generation)
                continue;
            if (s.product->language == msvc::Language::Cpp) language = "C++";
            if (s.product->language == msvc::Language::C && language.empty()) language = "C";
        }
        found.push_back(
            {DetectionKind::Compiler,
             "Microsoft Visual C/C++",
             version(*compiler, major),
             {entryText(*compiler) + (language.empty() ? "" : "; " + language + " among the objects") + checksum}});
    }
    if (linker) {
        const int major = linker->product->generation / 100;
        found.push_back(
            {DetectionKind::Linker, "Microsoft Linker", version(*linker, major), {entryText(*linker) + checksum}});
    }
    if (const Seen* masm = best(msvc::Tool::Assembler))
        found.push_back({DetectionKind::Tool,
                         "Microsoft Macro Assembler",
                         version(*masm, masm->product->generation / 100),
                         {entryText(*masm) + checksum}});
    const Seen* anchor = linker ? linker : compilerOf();
    if (anchor) {
        if (const auto* r = release(*anchor))
            found.push_back({DetectionKind::Tool,
                             "Visual Studio",
                             r->name,
                             {"build " + std::to_string(anchor->entry.build) + " of the " +
                              (linker ? std::string("linker") : std::string("compiler")) + " in the Rich header" +
                              (fromHeader(*anchor)
                                   ? ", linker version 14." + std::to_string(header.minor) + " in the optional header"
                                   : std::string())}});
    }
    return found;
}

}  // namespace core
