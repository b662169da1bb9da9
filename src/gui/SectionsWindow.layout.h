#pragma once

// The section viewer's controls in tab order. Design pixels at 96 dpi.
#define SECTIONS_WINDOW_CONTROLS(X)                                  \
    X(forms::Label, countLabel, 8, 8, 0, 0, "Number of sections: 0") \
    X(forms::ListView, sectionGrid, 8, 24, 449, 233, 6, 74, 16)      \
    X(forms::Button, closeButton, 195, 264, 75, 25, "Close")

inline constexpr int kSectionsWindowWidth = 465;
inline constexpr int kSectionsWindowHeight = 296;
