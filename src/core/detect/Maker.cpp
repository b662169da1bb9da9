#include "core/detect/Maker.h"

#include <algorithm>

#include "core/detect/rules/MakerNames.h"

namespace core {

namespace {

bool IsWordCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `word` in `text`, not inside a longer word.
bool ContainsWord(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || !IsWordCharacter(text[at - 1]) || !IsWordCharacter(word.front());
        const auto end = at + word.size();
        const bool endOk = end == text.size() || !IsWordCharacter(text[end]) || !IsWordCharacter(word.back());
        if (startOk && endOk) return true;
    }
    return false;
}

// "19.41" of "19.41.34120".
std::string_view MajorMinor(std::string_view version) {
    const auto first = version.find('.');
    if (first == std::string_view::npos) return version;
    return version.substr(0, version.find('.', first + 1));
}

void AppendNameAndVersion(std::string& text, const Detection& d) {
    text += d.name;
    if (!d.version.empty()) {
        text += ' ';
        text += d.version;
    }
}

}  // namespace

// Written straight into the one text, the toolset around the maker in parentheses: a batch
// makes this for every file.
std::string MakerText(const std::vector<Detection>& detections) {
    if (detections.empty()) return {};
    const auto& maker = detections.front();
    std::string text;
    AppendNameAndVersion(text, maker);
    std::size_t around = 0;
    const auto next = [&] { text += around++ == 0 ? " (" : ", "; };
    const auto shortName = [&](const Detection& d) {
        next();
        if (d.name == "Microsoft Visual C/C++" && !d.version.empty()) {
            text += "MSVC ";
            text += MajorMinor(d.version);
        } else {
            AppendNameAndVersion(text, d);
        }
    };
    const auto nameAndVersion = [&](const Detection& d) {
        next();
        AppendNameAndVersion(text, d);
    };
    switch (maker.kind) {
    case DetectionKind::Compiler:
        // The toolset around the program's compiler: Microsoft's compiler of the C runtime's
        // objects and the Visual Studio release, or the linker that says its version.
        for (const auto& d : detections) {
            if (&d == &maker) continue;
            if (d.kind == DetectionKind::Compiler && d.name == "Microsoft Visual C/C++" && !d.version.empty()) {
                shortName(d);
            } else if (d.kind == DetectionKind::Compiler && d.name == "GCC" && maker.name == "Nim") {
                nameAndVersion(d);  // the compiler of Nim's C
            } else if (d.kind == DetectionKind::Tool && d.name == "Visual Studio" && !d.version.empty()) {
                next();
                text += "Visual Studio ";
                text += d.version;
            } else if (d.kind == DetectionKind::Linker && d.name != "Microsoft Linker" && !d.version.empty()) {
                nameAndVersion(d);
            }
        }
        break;
    case DetectionKind::Runtime:
        // A runtime alone (clang's objects leave no mark beside MinGW-w64's): the linker says more.
        for (const auto& d : detections)
            if (d.kind == DetectionKind::Linker && d.name != "Microsoft Linker") nameAndVersion(d);
        break;
    case DetectionKind::Protector:
    case DetectionKind::Packer:
    case DetectionKind::Installer:
    case DetectionKind::SfxArchive:
    case DetectionKind::Bundler: {
        // What wraps the program, and the compiler of what it wrapped or of its own stub.
        const auto compiler = std::find_if(detections.begin(), detections.end(),
                                           [](const Detection& d) { return d.kind == DetectionKind::Compiler; });
        if (compiler != detections.end()) shortName(*compiler);
        break;
    }
    case DetectionKind::Linker:
    case DetectionKind::Tool: break;
    }
    if (around > 0) text += ")";
    return text;
}

bool IdentificationNamesMaker(std::string_view identification, const std::vector<Detection>& detections) {
    if (detections.empty() || identification == "Unknown") return false;
    const auto& maker = detections.front();
    if (ContainsWord(identification, maker.name)) return true;
    for (const auto& names : rules::kMakerNames) {
        if (names.detection != maker.name) continue;
        return std::any_of(std::begin(names.words), std::end(names.words),
                           [&](std::string_view word) { return ContainsWord(identification, word); });
    }
    // Else a toolchain's word both name ("MinGW" of "MinGW-w64 i686 DLL" and "MinGW-w64 GCC runtime").
    return std::any_of(
        std::begin(rules::kToolchainWords), std::end(rules::kToolchainWords),
        [&](std::string_view word) { return ContainsWord(identification, word) && ContainsWord(maker.name, word); });
}

bool MakerAddsToIdentification(std::string_view identification, const std::vector<Detection>& detections) {
    if (detections.empty()) return false;
    if (identification == "Unknown") return true;
    const bool namesToolchain = std::any_of(std::begin(rules::kToolchainWords), std::end(rules::kToolchainWords),
                                            [&](std::string_view word) { return ContainsWord(identification, word); });
    return namesToolchain && !IdentificationNamesMaker(identification, detections);
}

}  // namespace core
