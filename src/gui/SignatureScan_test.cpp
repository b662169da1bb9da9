#include "gui/SignatureScan.h"

#include <gtest/gtest.h>

#include "core/testing/TinyPe.h"
#include "gui/CheckedFile.h"
#include "wintest/WinTesting.h"

namespace {

using testing_win::TempDir;

TEST(ScanSignatures, ReadsTheImageAtTheOffset) {
    TempDir dir;
    auto pe = core::testing::TinyPe{};
    pe.patches.push_back({0x300, {0x60, 0xE8, 0x00, 0x00}});
    const auto image = dir.Write("image.exe", pe.Build());
    const auto signs = dir.Write("Signs.txt", "[Other=61]\r\n[Pusher=60E8::::]\r\n");
    const ScopedHandle file(
        CreateFileA(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0x300), "Pusher");
    // One byte further on, the data starts with E8, so neither 61 nor 60E8 fits.
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0x301), "Unknown");
    EXPECT_EQ(ScanSignatures(signs, file.get(), 0xFFFFFFF0), "Unknown");  // nothing there: zeros
    EXPECT_EQ(ScanSignatures(dir / "none.txt", file.get(), 0x300), "");

    // Share mode 0 refuses other opens while locker lives, so the scan's own open fails with
    // sharing violation 32.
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
