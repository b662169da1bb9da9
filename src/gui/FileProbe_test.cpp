#include "gui/FileProbe.h"

#include <gtest/gtest.h>

#include "core/testing/TinyPe.h"
#include "gui/CheckedFile.h"
#include "wintest/WinTesting.h"

namespace {

using testing_win::SaveShortcut;
using testing_win::TempDir;

// Needs a size of at least 2. The offset field takes bytes 60 to 63, hence the test for 64. The
// 0x90 filler makes sure that no PE signature stands where "dos-program" points, at 0x80.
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
    // The two bad offsets fail at different steps: 0x400 can be sought in a file of 0x100 bytes
    // and fails on reading, while 0x80000000 counts as negative and the seek itself fails.
    for (const auto& c : cases) EXPECT_EQ(Probe(dir.Write(c.name, c.bytes)), c.result) << c.name;

    EXPECT_EQ(Probe(dir / "missing.exe"), "File not found");
    // CreateFileA refuses a directory that is opened like a plain file.
    EXPECT_EQ(Probe(dir.path()), "File access denied");

    // The probe denies write sharing, so a file another program writes to cannot be probed.
    const auto held = dir.Write("held.exe", core::testing::TinyPe{}.Build());
    // The writer itself shares reading and writing; it is the probe's FILE_SHARE_READ that clashes
    // with its open write access and gives error 32.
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

    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(dir.path().c_str());
    EXPECT_EQ(ResolveShortcut(nullptr, "plain.txt"), plain);
    // No folder "sub" is created here: the dots must be resolved in the text of the path.
    EXPECT_EQ(ResolveShortcut(nullptr, ".\\sub\\..\\plain.txt"), plain);
    SetCurrentDirectoryA(previous);
}

}  // namespace
