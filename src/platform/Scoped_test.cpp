/*
 * Checks the scoped owners of Windows handles and GDI objects against the system itself. The
 * handle tests make real events, pass them through moves and resets, and ask Windows whether each
 * is still open. The last test reads a memory DC's current font before, during and after a scoped
 * selection.
 */
#include "platform/Scoped.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Asks about the value, not the object: Windows may give a closed handle's value to a new one, so
// check before opening anything else.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(Scoped, HandleIsClosedOnceByItsLastOwner) {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(IsOpen(event));
    {
        ScopedHandle first(event);
        ScopedHandle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), event);
        ScopedHandle third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(event));
    }
    EXPECT_FALSE(IsOpen(event));
}

TEST(Scoped, ResetClosesWhatWasHeld) {
    const HANDLE before = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Made before the reset closes the first event; made later, it could get the same value and
    // the first would seem still open.
    const HANDLE after = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ScopedHandle handle(before);
    handle.Reset(after);
    EXPECT_FALSE(IsOpen(before));
    EXPECT_TRUE(IsOpen(after));
    handle.Reset();
    EXPECT_FALSE(IsOpen(after));
}

TEST(Scoped, NullAndInvalidHandleValueHoldNothing) {
    // CreateEvent reports failure with null, CreateFile and FindFirstFile with
    // INVALID_HANDLE_VALUE, so both must count as empty.
    for (const HANDLE none : {HANDLE{}, INVALID_HANDLE_VALUE}) {
        const ScopedHandle handle(none);
        EXPECT_FALSE(handle.valid());
        const ScopedFind search(none);
        EXPECT_FALSE(search.valid());
    }
    // What CreateFile gives for a file that is not there.
    const ScopedHandle missing(CreateFileA("Z:\\no\\such\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing.valid());
}

TEST(Scoped, SelectedObjectIsReplacedByThePreviousOne) {
    const ScopedGetDC screen(nullptr);
    const ScopedMemoryDC dc(CreateCompatibleDC(screen.get()));
    ASSERT_TRUE(dc.valid());
    const HGDIOBJ original = GetCurrentObject(dc.get(), OBJ_FONT);
    const ScopedGdiObject font(CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, ""));
    {
        // The inner block ends the selection while the DC and font still exist; a font should not
        // be deleted while selected.
        const ScopedSelectObject selected(dc.get(), font.get());
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), font.get());
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), original);
}

}  // namespace
