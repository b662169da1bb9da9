#pragma once

// The report window's controls in tab order, placed for its first client size: left, top,
// width, height, then the control's own arguments. Design pixels at 96 dpi. The window grows:
// the file line and the tabs widen with it, the tabs deepen, the buttons keep to its bottom
// (ReportWindow::Arrange).
#define REPORT_WINDOW_CONTROLS(X)                                   \
    X(forms::Edit, fileField, 8, 8, 624, 20, "")                    \
    X(forms::TabControl, pageTabs, 8, 34, 624, 401)                 \
    X(forms::Edit, captionField, 14, 60, 612, 20, "")               \
    X(forms::TreeView, pageTree, 14, 60, 612, 369)                  \
    X(forms::TableView, pageTable, 14, 84, 612, 345)                \
    X(forms::Button, copyItemButton, 8, 447, 75, 25, "Copy")        \
    X(forms::Button, copyTextButton, 91, 447, 75, 25, "Copy Text")  \
    X(forms::Button, copyJsonButton, 174, 447, 75, 25, "Copy JSON") \
    X(forms::Button, closeButton, 557, 447, 75, 25, "Close")

inline constexpr int kReportWindowWidth = 640;
inline constexpr int kReportWindowHeight = 480;
// The least it can be sized to: the buttons side by side, a few lines of a page.
inline constexpr int kReportWindowMinWidth = 340;
inline constexpr int kReportWindowMinHeight = 200;
// Margins kept while it grows.
inline constexpr int kReportMargin = 8;
inline constexpr int kReportButtonGap = 8;
