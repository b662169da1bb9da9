#pragma once

// The section viewer's controls in tab order. Design pixels at 96 dpi.
#define SECT_FORM_CONTROLS(X)                                    \
    X(forms::Label, Label1, 8, 8, 0, 0, "Number of sections: 0") \
    X(forms::ListView, SectionInfo, 8, 24, 449, 233, 6, 74, 16)  \
    X(forms::Button, Button1, 195, 264, 75, 25, "Close")

inline constexpr int kSectFormWidth = 465;
inline constexpr int kSectFormHeight = 296;
