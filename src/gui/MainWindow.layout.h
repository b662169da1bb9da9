/*
 * Keeps the main window's controls as an X-macro table: one row gives a control's type, its member
 * name and its constructor arguments. TMainForm in gui/MainWindow.h expands the rows into data
 * members, so their order here is also the order of construction. A row may carry a further
 * argument, as Button5 does with its hint text.
 */
#pragma once

// The main window's controls in tab order: left, top, width, height (0 sizes a label to its
// text), caption. Design pixels at 96 dpi.
#define MAIN_FORM_CONTROLS(X)                                           \
    X(forms::Label, Label1, 11, 88, 0, 0, "Linker Info:")               \
    X(forms::Edit, Edit4, 80, 86, 89, 17, "")                           \
    X(forms::Label, Label2, 239, 88, 0, 0, "Subsystem:")                \
    X(forms::Edit, Edit7, 296, 86, 89, 17, "")                          \
    X(forms::Label, Label3, 16, 46, 0, 0, "Entrypoint:")                \
    X(forms::Edit, Edit2, 80, 44, 89, 17, "")                           \
    X(forms::Label, Label5, 8, 112, 0, 0, "Information:")               \
    X(forms::Edit, Edit8, 8, 128, 409, 20, "")                          \
    X(forms::Label, Label7, 6, 67, 0, 0, "File OIffset:")               \
    X(forms::Edit, Edit3, 80, 65, 89, 17, "")                           \
    X(forms::Label, Label8, 229, 67, 0, 0, "First Bytes:")              \
    X(forms::Edit, Edit6, 296, 65, 89, 17, "")                          \
    X(forms::Label, Label9, 232, 46, 57, 13, "EP Section:")             \
    X(forms::Edit, Edit5, 296, 44, 89, 17, "")                          \
    X(forms::Button, Button3, 395, 86, 17, 17, ">")                     \
    X(forms::Button, Button2, 395, 44, 17, 17, ">")                     \
    X(forms::Label, Label4, 8, 16, 0, 0, "File:")                       \
    X(forms::Edit, MEdit1, 40, 12, 321, 20, "")                         \
    X(forms::SpeedButton, Button1, 360, 11, 23, 22, "...")              \
    X(forms::SpeedButton, Button5, 392, 11, 23, 22, "R", "Reload File") \
    X(forms::Button, Button4, 155, 160, 115, 25, "Plugins Subsystem")

// Client area in the same design pixels. Edit8 ends at 8 + 409 = 417 across and Button4 at 160 +
// 25 = 185 down, which leaves a margin of 8 at the right and at the bottom.
inline constexpr int kMainFormWidth = 425;
inline constexpr int kMainFormHeight = 193;
