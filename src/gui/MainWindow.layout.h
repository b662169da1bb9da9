#pragma once

// The main window's controls in tab order: left, top, width, height (0 sizes a label to its
// text), caption. Design pixels at 96 dpi.
#define MAIN_WINDOW_CONTROLS(X)                                              \
    X(forms::Label, linkerLabel, 11, 88, 0, 0, "Linker Info:")               \
    X(forms::Edit, linkerField, 80, 86, 89, 17, "")                          \
    X(forms::Label, subsystemLabel, 239, 88, 0, 0, "Subsystem:")             \
    X(forms::Edit, subsystemField, 296, 86, 89, 17, "")                      \
    X(forms::Label, entryPointLabel, 16, 46, 0, 0, "Entrypoint:")            \
    X(forms::Edit, entryPointField, 80, 44, 89, 17, "")                      \
    X(forms::Label, informationLabel, 8, 112, 0, 0, "Information:")          \
    X(forms::Edit, informationField, 8, 128, 409, 20, "")                    \
    X(forms::Label, fileOffsetLabel, 6, 67, 0, 0, "File OIffset:")           \
    X(forms::Edit, fileOffsetField, 80, 65, 89, 17, "")                      \
    X(forms::Label, firstBytesLabel, 229, 67, 0, 0, "First Bytes:")          \
    X(forms::Edit, firstBytesField, 296, 65, 89, 17, "")                     \
    X(forms::Label, entrySectionLabel, 232, 46, 57, 13, "EP Section:")       \
    X(forms::Edit, entrySectionField, 296, 44, 89, 17, "")                   \
    X(forms::Button, detailsButton, 395, 86, 17, 17, ">")                    \
    X(forms::Button, sectionsButton, 395, 44, 17, 17, ">")                   \
    X(forms::Label, fileLabel, 8, 16, 0, 0, "File:")                         \
    X(forms::Edit, fileField, 40, 12, 321, 20, "")                           \
    X(forms::SpeedButton, browseButton, 360, 11, 23, 22, "...")              \
    X(forms::SpeedButton, reloadButton, 392, 11, 23, 22, "R", "Reload File") \
    X(forms::Button, pluginsButton, 155, 160, 115, 25, "Plugins Subsystem")

inline constexpr int kMainWindowWidth = 425;
inline constexpr int kMainWindowHeight = 193;
