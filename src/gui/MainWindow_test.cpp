#include "gui/MainWindow.h"

#include <gtest/gtest.h>

#include "gui/CheckedFile.h"
#include "core/bytes/HexText.h"
#include "core/testing/RecordingDisplay.h"
#include "core/testing/TinyPe.h"
#include "wintest/WinTesting.h"

namespace {

using core::ResultField;
using core::testing::kData;
using core::testing::kText;
using core::testing::RecordingDisplay;
using core::testing::TinyPe;
using testing_win::TempDir;

class AnalyzeFileTest : public ::testing::Test {
protected:
    void SetUp() override { SignsPath = dir / "Signs.txt"; }
    // The directory goes away with the fixture, so the global must not keep a path into it.
    void TearDown() override { SignsPath.clear(); }
    TempDir dir;
};

TEST_F(AnalyzeFileTest, BuiltImage) {
    auto pe = TinyPe{.entryPoint = 0x1004, .subsystem = 3, .sections = {kText, kData}};
    pe.patches.push_back({0x404, {0x55, 0x8B, 0xEC, 0x90}});
    const auto path = dir.Write("image.exe", pe.Build());
    dir.Write("Signs.txt", "[Frame=558BEC]\n");
    RecordingDisplay display;
    AnalyzeFile(path, display);
    EXPECT_EQ(display.fields[ResultField::Entrypoint], "00001004");
    EXPECT_EQ(display.fields[ResultField::EpSection], ".text");
    EXPECT_EQ(display.fields[ResultField::FileOffset], "00000404");
    EXPECT_EQ(display.fields[ResultField::FirstBytes], "558BEC90");
    EXPECT_EQ(display.fields[ResultField::Subsystem], "Win32 Console");
    EXPECT_EQ(display.fields[ResultField::Information], "Frame");
    EXPECT_EQ(display.rows.size(), 2u);
    EXPECT_EQ(core::ReadImageHeaders(NtHeaders).addressOfEntryPoint, 0x1004u);
}

TEST_F(AnalyzeFileTest, ThisProgramAgreesWithTheLoader) {
    // The loader has mapped this very file: its view of the entry point is the oracle.
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto entryPoint = nt->OptionalHeader.AddressOfEntryPoint;
    char expectedBytes[16];
    // The loader places sections at their virtual addresses, so the entry point indexes the mapped
    // image directly, while AnalyzeFile has to turn it into a file offset first.
    snprintf(expectedBytes, sizeof expectedBytes, "%02X%02X%02X%02X", base[entryPoint], base[entryPoint + 1],
             base[entryPoint + 2], base[entryPoint + 3]);

    RecordingDisplay display;
    AnalyzeFile(testing_win::ThisProgram(), display);
    EXPECT_EQ(display.fields[ResultField::Entrypoint], core::HexDwordText(entryPoint));
    EXPECT_EQ(display.fields[ResultField::EpSection], ".text");
    EXPECT_EQ(display.fields[ResultField::FirstBytes], expectedBytes);
    // This test writes no signature file, and the missing file is reported as a text in the field,
    // not as an error.
    EXPECT_EQ(display.fields[ResultField::Information], "Signs.txt not found!");
    EXPECT_EQ(display.rows.size(), nt->FileHeader.NumberOfSections);
}

TEST_F(AnalyzeFileTest, FileHeldByAWriterIsStillAnalysed) {
    const auto path = dir.Write("held.exe", TinyPe{.sections = {kText}}.Build());
    // The writer allows others to read only. A second open succeeds only if it asks for no more
    // than reading and itself shares writing, since the writer already has that access.
    const ScopedHandle writer(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.valid());
    RecordingDisplay display;
    AnalyzeFile(path, display);
    EXPECT_EQ(display.fields[ResultField::EpSection], ".text");
}

TEST_F(AnalyzeFileTest, UnanalysableFilesChangeNothing) {
    // A recognisable filler, so that any write to the shared header would show in the check at the
    // end.
    NtHeaders.bytes.fill(0x5A);
    const std::string paths[] = {dir.Write("empty.exe", ""), dir.Write("text.exe", "not an image"), dir / "missing.exe",
                                 dir.path()};
    for (const auto& path : paths) {
        RecordingDisplay display;
        AnalyzeFile(path, display);
        EXPECT_TRUE(display.fields.empty()) << path;
    }
    EXPECT_EQ(NtHeaders.bytes[0], 0x5A);
}

TEST_F(AnalyzeFileTest, SignatureFileErrorArrivesAfterTheImageIsReleased) {
    const auto path = dir.Write("image.exe", TinyPe{.sections = {kText}}.Build());
    const auto signs = dir.Write("Signs.txt", "[A=00]\n");
    // Share mode 0 shuts out every other open, so the signature file exists but cannot be read.
    const ScopedHandle locker(CreateFileA(signs.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    RecordingDisplay display;
    EXPECT_THROW(AnalyzeFile(path, display), InOutError);
    EXPECT_EQ(display.fields[ResultField::EpSection], ".text");  // shown before the scan
    EXPECT_EQ(display.fields.count(ResultField::Information), 0u);
    // An exclusive open fails while another handle to the file remains, so its success proves that
    // the image was released before the error arrived.
    const ScopedHandle exclusive(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(exclusive.valid()) << "the image is still open";
}

// A window whose message runs a second analysis, as a click on "R" during a scan would.
struct NestedReload {
    // Static, because a window procedure has no object to take them from.
    static inline std::string path;
    static inline RecordingDisplay display;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_USER + 7) {
            AnalyzeFile(path, display);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
};

TEST_F(AnalyzeFileTest, NestedAnalysisLeavesTheOuterOneIntact) {
    const auto outerPath =
        dir.Write("outer.exe", TinyPe{.entryPoint = 0x1000, .subsystem = 3, .sections = {kText}}.Build());
    NestedReload::path =
        dir.Write("inner.exe", TinyPe{.entryPoint = 0x2000, .subsystem = 2, .sections = {kText, kData}}.Build());
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = NestedReload::Proc;
    windowClass.lpszClassName = "NestedReloadTest";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowA("NestedReloadTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PostMessageA(window, WM_USER + 7, 0, 0);

    RecordingDisplay outer;
    AnalyzeFile(outerPath, outer);
    DestroyWindow(window);

    EXPECT_EQ(NestedReload::display.fields[ResultField::Entrypoint], "00002000");
    EXPECT_EQ(outer.fields[ResultField::Entrypoint], "00001000");
    EXPECT_EQ(outer.fields[ResultField::Subsystem], "Win32 Console");
    EXPECT_EQ(outer.fields[ResultField::EpSection], ".text");
    EXPECT_EQ(outer.rows.size(), 1u);
    EXPECT_EQ(core::ReadImageHeaders(NtHeaders).addressOfEntryPoint,
              0x2000u);  // the shared record holds the last one written
}

}  // namespace
