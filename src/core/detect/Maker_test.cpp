/*
 * Checks the maker text built from a list of detections, and the decision whether the maker adds
 * to a signature's identification. The shared lists are written strongest first, because the code
 * under test takes the front entry as the maker and does not sort. Both tests read the same lists,
 * so a change to one list can alter the expectations of both.
 */
#include "core/detect/Maker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::Detection;
using core::DetectionKind;

const std::vector<Detection> kRustWithMsvc = {
    {DetectionKind::Compiler, "Rust", "1.81.0", {"e"}},
    {DetectionKind::Compiler, "Microsoft Visual C/C++", "19.41.34120", {"e"}},
    {DetectionKind::Linker, "Microsoft Linker", "14.41.34120", {"e"}},
    {DetectionKind::Tool, "Microsoft Macro Assembler", "14.40.33808", {"e"}},
    {DetectionKind::Tool, "Visual Studio", "2022 v17.11", {"e"}},
};
const std::vector<Detection> kGcc = {
    {DetectionKind::Compiler, "GCC", "12", {"e"}},
    {DetectionKind::Runtime, "MinGW-w64", "", {"e"}},
    {DetectionKind::Linker, "GNU ld", "2.40", {"e"}},
};
const std::vector<Detection> kUpx = {
    {DetectionKind::Packer, "UPX", "3.96", {"e"}},
    {DetectionKind::Compiler, "Microsoft Visual C/C++", "12.00.8168", {"e"}},
};
// A runtime's linker is shown even without a version, while beside a compiler, as in kGo, it is
// left out.
const std::vector<Detection> kMinGwRuntime = {
    {DetectionKind::Runtime, "MinGW-w64 runtime (GCC-built)", "12", {"e"}},
    {DetectionKind::Linker, "LLVM LLD", "", {"e"}},
};
const std::vector<Detection> kGo = {
    {DetectionKind::Compiler, "Go", "go1.26.5", {"e"}},
    {DetectionKind::Linker, "Go linker", "", {"e"}},
};

TEST(Maker, TheStrongestDetectionAndTheToolsetAroundACompiler) {
    EXPECT_EQ(core::MakerText(kRustWithMsvc), "Rust 1.81.0 (MSVC 19.41, Visual Studio 2022 v17.11)");
    EXPECT_EQ(core::MakerText(kGcc), "GCC 12 (GNU ld 2.40)");
    // The version is cut at its second dot: 12.00.8168 gives 12.00.
    EXPECT_EQ(core::MakerText(kUpx), "UPX 3.96 (MSVC 12.00)");  // and what it wrapped
    EXPECT_EQ(core::MakerText(kMinGwRuntime), "MinGW-w64 runtime (GCC-built) 12 (LLVM LLD)");
    EXPECT_EQ(core::MakerText(kGo), "Go go1.26.5");  // Go's linker says no version
    // Without Rust the Microsoft compiler is the front entry, and the maker keeps its full name
    // and version; it is shortened only inside the parentheses.
    EXPECT_EQ(core::MakerText({kRustWithMsvc.begin() + 1, kRustWithMsvc.end()}),
              "Microsoft Visual C/C++ 19.41.34120 (Visual Studio 2022 v17.11)");
    EXPECT_EQ(core::MakerText({}), "");
}

TEST(Maker, AddedWhereTheIdentificationIsUnknownOrNamesAnotherToolchain) {
    struct Case {
        const char* identification;
        const std::vector<Detection>* detections;
        bool adds;
    };
    // An empty list is turned down before the identification is looked at, so even "Unknown" gives
    // false.
    const std::vector<Detection> none;
    const Case cases[] = {
        {"Unknown", &kGo, true},
        {"Unknown", &none, false},
        {"Microsoft Visual C++ 8.0 to 14.x, x86 program", &kRustWithMsvc, true},
        {"Microsoft Visual C++ 8.0 to 14.x, x86 program", &kUpx, true},  // the packer is the answer
        {"UPX 3.x", &kUpx, false},
        {"MinGW-w64 x86-64 console", &kGcc, false},  // MinGW's start-up code is GCC's
        {"Go x86-64 program", &kGo, false},
        {"Wine builtin DLL", &kGcc, false},          // no toolchain named
        {"Gopher's loader", &kRustWithMsvc, false},  // "Go" only inside a word
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.identification);
        EXPECT_EQ(core::MakerAddsToIdentification(c.identification, *c.detections), c.adds);
    }
}

}  // namespace
