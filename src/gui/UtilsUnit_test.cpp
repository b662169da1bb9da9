#include "gui/UtilsUnit.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "forms/Application.h"

#include "core/testing/TinyPe.h"
#include "testing/WinTesting.h"

namespace {

using testing_win::SaveShortcut;
using testing_win::TempDir;

// `size` must be at least 2 for the two letters. The 0x90 filler ensures that an `lfanew` inside
// the file, such as 0x80 of 0x100, finds no "PE\0\0" there.
std::vector<std::uint8_t> Mz(std::size_t size, std::uint32_t lfanew) {
    std::vector<std::uint8_t> bytes(size, 0x90);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    if (size >= 64) core::testing::Put32(bytes, 60, lfanew);
    return bytes;
}

// "ok:true", "ok:false" or the error text.
std::string Probe(const std::string& path) {
    try {
        return IsPEFile(path) ? "ok:true" : "ok:false";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(IsPEFile, ProbesAndReportsUnreadableFiles) {
    TempDir dir;
    // The order of reads decides the result: two bytes "ab" are enough to answer false, while ten
    // bytes starting "MZ" fail because e_lfanew lies at offset 60. An e_lfanew of 0x80000000 is
    // negative as a signed seek position, hence error 131.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* result;
    } cases[] = {
        {"empty", {}, "Read beyond end of file"},
        {"one-byte", {'M'}, "Read beyond end of file"},
        {"short-not-mz", {'a', 'b'}, "ok:false"},
        {"short-mz", {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0}, "Read beyond end of file"},
        {"lfanew-zero", Mz(0x100, 0), "ok:false"},
        {"lfanew-past-end", Mz(0x100, 0x400), "Read beyond end of file"},
        {"dos-program", Mz(0x100, 0x80), "ok:false"},
        {"lfanew-negative", Mz(0x100, 0x80000000), "I/O error 131"},
        {"pe", core::testing::TinyPe{}.Build(), "ok:true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Probe(dir.Write(c.name, c.bytes)), c.result) << c.name;

    EXPECT_EQ(Probe(dir / "missing.exe"), "File not found");
    EXPECT_EQ(Probe(dir.path()), "File access denied");

    // The probe denies write sharing, so a file another program writes to cannot be probed.
    const auto held = dir.Write("held.exe", core::testing::TinyPe{}.Build());
    // This handle shares both reading and writing, so the sharing violation (32) can come only
    // from the share mode the probe asks for.
    const ScopedHandle writer(CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(Probe(held), "I/O error 32");
}

TEST(ResolveShortcut, FollowsShortcutsAndMakesOtherPathsAbsolute) {
    TempDir dir;
    const auto target = dir.Write("Some Long Target.exe", core::testing::TinyPe{}.Build());
    const auto plain = dir.Write("plain.txt", "text");
    SaveShortcut(target, dir / "target.lnk");

    EXPECT_EQ(ResolveShortcut(nullptr, dir / "target.lnk"), target);
    EXPECT_EQ(ResolveShortcut(nullptr, plain), plain);

    // The current directory belongs to the whole process, and Windows will not remove a folder
    // that is current, so it is put back before `dir` goes.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(dir.path().c_str());
    EXPECT_EQ(ResolveShortcut(nullptr, "plain.txt"), plain);
    // No folder "sub" is created here: the ".." has to cancel it in the text of the path.
    EXPECT_EQ(ResolveShortcut(nullptr, ".\\sub\\..\\plain.txt"), plain);
    SetCurrentDirectoryA(previous);
}

TEST(Pump, HexTextsDrainTheQueue) {
    // Three messages and a single call: handling just one message per call would leave two for the
    // peek to find.
    for (int i = 0; i < 3; ++i) PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    EXPECT_EQ(HexDword(-1), "FFFFFFFF");
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));

    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    const std::uint8_t bytes[] = {0x0A};
    EXPECT_EQ(BytesToHex(bytes), "0A");
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_FALSE(PumpMessage());
}

TEST(Pump, QuitIsPostedAgainAndEndsWhatRunsInThePump) {
    // Through each of the routines the analysis pumps with.
    const std::uint8_t bytes[] = {0x0A, 0x0B};
    const std::function<void()> pumps[] = {[] { FlushMessages(); }, [] { PumpMessage(); }, [] { HexDword(1); },
                                           [&] { BytesToHex(bytes); }};
    for (std::size_t i = 0; i < std::size(pumps); ++i) {
        SCOPED_TRACE(i);
        // Codes 5 to 8, one for each routine, so a quit left from an earlier round cannot pass for
        // this one.
        const int exitCode = static_cast<int>(i) + 5;
        PostQuitMessage(exitCode);
        // Stays empty when nothing is thrown, and an empty optional never equals the exit code.
        std::optional<int> raised;
        try {
            pumps[i]();
        } catch (const forms::Quitting& quitting) {
            raised = quitting.exitCode;
        }
        EXPECT_EQ(raised, exitCode);
        // Still there for the main loop, with its exit code.
        MSG msg;
        // Removed, not just peeked at, or the quit would end the next round's pump or a later
        // test.
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(exitCode));
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    }
}

TEST(ScanSignatures, ReadsTheImageAtTheOffset) {
    TempDir dir;
    auto pe = core::testing::TinyPe{};
    // At 0x300 the first byte 60 rules out Other=61 and leads to Pusher; at 0x301 the bytes begin
    // with E8, which neither signature starts with.
    pe.patches.push_back({0x300, {0x60, 0xE8, 0x00, 0x00}});
    const auto image = dir.Write("image.exe", pe.Build());
    const auto signs = dir.Write("Signs.txt", "[Other=61]\r\n[Pusher=60E8::::]\r\n");
    const ScopedHandle file(
        CreateFileA(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0x300), "Pusher");
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0x301), "Unknown");
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0xFFFFFFF0), "Unknown");  // nothing there: zeros
    EXPECT_EQ(ScanSignatures(dir / "none.txt", file.get(), 0x300), "");

    // Share mode 0 shuts out every other open, so the signature file exists but cannot be read,
    // unlike the missing one above that gives an empty text.
    const ScopedHandle locker(CreateFileA(signs.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    try {
        ScanSignatures(signs, file.get(), 0x300);
        ADD_FAILURE() << "no error";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.code(), 32);
        EXPECT_STREQ(e.what(), "I/O error 32");
    }
}

}  // namespace
