#pragma once

#include <cstdint>

namespace core {

struct WorkArea {
    std::int32_t left, top, right, bottom;
};

inline constexpr std::int32_t kSnapDistance = 10;

// Moves a proposed window position flush with the work area's edges when it comes within
// kSnapDistance of them, then back inside the work area. The last rules win, so a window
// larger than the work area ends aligned with its right and bottom edges.
constexpr void SnapToWorkArea(const WorkArea& w, std::int32_t& x, std::int32_t& y, std::int32_t cx, std::int32_t cy) {
    if (w.left + kSnapDistance >= x) x = w.left;
    if (x + cx >= w.right - kSnapDistance) x = w.right - cx;
    if (w.top + kSnapDistance >= y) y = w.top;
    if (y + cy >= w.bottom - kSnapDistance) y = w.bottom - cy;
    if (x < w.left) x = w.left;
    if (x + cx > w.right) x = w.right - cx;
    if (y < w.top) y = w.top;
    if (y + cy > w.bottom) y = w.bottom - cy;
}

}  // namespace core
