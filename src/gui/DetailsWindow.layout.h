#pragma once

// The details window's controls in tab order. Positions are in the window's client area
// (the groups' own offsets added): fields 89 x 17, labels right-aligned against their fields.
// Design pixels at 96 dpi.
#define DETAILS_WINDOW_CONTROLS(X)                                                     \
    X(forms::GroupBox, basicGroup, 8, 8, 449, 225, "Basic Information")                \
    X(forms::RightLabel, entryPointLabel, 112, 32, "EntryPoint:")                      \
    X(forms::Edit, entryPointField, 120, 30, 89, 17, "")                               \
    X(forms::RightLabel, imageBaseLabel, 112, 56, "ImageBase:")                        \
    X(forms::Edit, imageBaseField, 120, 54, 89, 17, "")                                \
    X(forms::RightLabel, sizeOfImageLabel, 112, 80, "SizeOfImage:")                    \
    X(forms::Edit, sizeOfImageField, 120, 78, 89, 17, "")                              \
    X(forms::RightLabel, baseOfCodeLabel, 112, 104, "BaseOfCode:")                     \
    X(forms::Edit, baseOfCodeField, 120, 102, 89, 17, "")                              \
    X(forms::RightLabel, baseOfDataLabel, 112, 128, "BaseOfData:")                     \
    X(forms::Edit, baseOfDataField, 120, 126, 89, 17, "")                              \
    X(forms::RightLabel, sectionAlignmentLabel, 112, 152, "SectionAlignment:")         \
    X(forms::Edit, sectionAlignmentField, 120, 150, 89, 17, "")                        \
    X(forms::RightLabel, fileAlignmentLabel, 112, 176, "FileAlignment:")               \
    X(forms::Edit, fileAlignmentField, 120, 174, 89, 17, "")                           \
    X(forms::RightLabel, magicLabel, 112, 200, "Magic:")                               \
    X(forms::Edit, magicField, 120, 198, 89, 17, "")                                   \
    X(forms::RightLabel, subsystemLabel, 338, 32, "SubSystem:")                        \
    X(forms::Edit, subsystemField, 344, 30, 89, 17, "")                                \
    X(forms::RightLabel, numberOfSectionsLabel, 338, 56, "NumberOfSections:")          \
    X(forms::Edit, numberOfSectionsField, 344, 54, 89, 17, "")                         \
    X(forms::RightLabel, timeDateStampLabel, 338, 80, "TimeDateStamp:")                \
    X(forms::Edit, timeDateStampField, 344, 78, 89, 17, "")                            \
    X(forms::RightLabel, sizeOfHeadersLabel, 338, 104, "SizeOfHeaders:")               \
    X(forms::Edit, sizeOfHeadersField, 344, 102, 89, 17, "")                           \
    X(forms::RightLabel, characteristicsLabel, 338, 128, "Characteristics:")           \
    X(forms::Edit, characteristicsField, 344, 126, 89, 17, "")                         \
    X(forms::RightLabel, checksumLabel, 338, 152, "Checksum:")                         \
    X(forms::Edit, checksumField, 344, 150, 89, 17, "")                                \
    X(forms::RightLabel, sizeOfOptionalHeaderLabel, 338, 176, "SizeOfOptionalHeader:") \
    X(forms::Edit, sizeOfOptionalHeaderField, 344, 174, 89, 17, "")                    \
    X(forms::RightLabel, numberOfRvaAndSizesLabel, 338, 200, "NumOfRvaAndSizes:")      \
    X(forms::Edit, numberOfRvaAndSizesField, 344, 198, 89, 17, "")                     \
    X(forms::GroupBox, directoryGroup, 8, 240, 449, 169, "Directory Information")      \
    X(forms::Label, rvaHeading, 160, 262, 0, 0, "RVA")                                 \
    X(forms::Label, sizeHeading, 264, 262, 0, 0, "SIZE")                               \
    X(forms::RightLabel, exportLabel, 156, 280, "ExportTable:")                        \
    X(forms::Edit, exportRvaField, 160, 278, 89, 17, "")                               \
    X(forms::RightLabel, importLabel, 156, 304, "ImportTable:")                        \
    X(forms::Edit, importRvaField, 160, 302, 89, 17, "")                               \
    X(forms::RightLabel, resourceLabel, 156, 328, "Resource:")                         \
    X(forms::Edit, resourceRvaField, 160, 326, 89, 17, "")                             \
    X(forms::RightLabel, tlsLabel, 156, 352, "TLSTable:")                              \
    X(forms::Edit, tlsRvaField, 160, 350, 89, 17, "")                                  \
    X(forms::RightLabel, debugLabel, 156, 376, "Debug:")                               \
    X(forms::Edit, debugRvaField, 160, 374, 89, 17, "")                                \
    X(forms::Edit, exportSizeField, 264, 278, 89, 17, "")                              \
    X(forms::Edit, importSizeField, 264, 302, 89, 17, "")                              \
    X(forms::Edit, resourceSizeField, 264, 326, 89, 17, "")                            \
    X(forms::Edit, tlsSizeField, 264, 350, 89, 17, "")                                 \
    X(forms::Edit, debugSizeField, 264, 374, 89, 17, "")                               \
    X(forms::Button, closeButton, 195, 416, 75, 25, "Close")

inline constexpr int kDetailsWindowWidth = 465;
inline constexpr int kDetailsWindowHeight = 449;
