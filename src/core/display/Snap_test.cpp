#include "core/display/Snap.h"

#include <gtest/gtest.h>

namespace {

TEST(SnapToWorkArea, Rules) {
    struct Case {
        const char* what;
        core::WorkArea area;
        std::int32_t x, y, cx, cy;
        std::int32_t snappedX, snappedY;
    } cases[] = {
        {"far from every edge", {0, 0, 1280, 1024}, 100, 100, 431, 222, 100, 100},
        {"10 from the left snaps", {0, 0, 1280, 1024}, 10, 100, 431, 222, 0, 100},
        {"11 from the left does not", {0, 0, 1280, 1024}, 11, 100, 431, 222, 11, 100},
        {"10 from the top snaps", {0, 0, 1280, 1024}, 100, 10, 431, 222, 100, 0},
        {"right gap 10 snaps flush", {0, 0, 1280, 1024}, 1280 - 431 - 10, 100, 431, 222, 1280 - 431, 100},
        {"right gap 11 does not", {0, 0, 1280, 1024}, 1280 - 431 - 11, 100, 431, 222, 1280 - 431 - 11, 100},
        {"bottom gap 10 snaps flush", {0, 0, 1280, 1024}, 100, 1024 - 222 - 10, 431, 222, 100, 1024 - 222},
        {"off the top-left", {0, 0, 1280, 1024}, -50, -50, 431, 222, 0, 0},
        {"off the bottom-right", {0, 0, 1280, 1024}, 5000, 5000, 431, 222, 1280 - 431, 1024 - 222},
        {"wider and taller than the area", {0, 0, 1280, 1024}, 0, 0, 1500, 1100, 1280 - 1500, 1024 - 1100},
        {"area not at 0,0: near its left", {100, 50, 1280, 1024}, 105, 300, 431, 222, 100, 300},
        {"area not at 0,0: left of it", {100, 50, 1280, 1024}, 20, 20, 431, 222, 100, 50},
        {"area not at 0,0: 11 inside", {100, 50, 1280, 1024}, 111, 61, 431, 222, 111, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = c.x;
        auto y = c.y;
        core::SnapToWorkArea(c.area, x, y, c.cx, c.cy);
        EXPECT_EQ(x, c.snappedX);
        EXPECT_EQ(y, c.snappedY);
    }
}

}  // namespace
