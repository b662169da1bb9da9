/*
 * Holds the window's layout as one list, which the class definition expands with its own X to
 * declare each control as a member with its constructor arguments. Because the controls are
 * created in declaration order, moving an entry also changes the tab order and the ids. Edit1 to
 * Edit16 fill the upper group; Edit17 to Edit21 are the RVA column and Edit22 to Edit26 the size
 * column, so Tab runs down one column before the next. Rows are 24 pixels apart, with each label 2
 * pixels below the top of its field: 32 beside 30.
 */
#pragma once

// The details window's controls in tab order. Positions are in the window's client area
// (the groups' own offsets added): fields 89 x 17, labels right-aligned against their fields.
// Design pixels at 96 dpi.
#define DETAILS_FORM_CONTROLS(X)                                             \
    X(forms::GroupBox, GroupBox1, 8, 8, 449, 225, "Basic Information")       \
    X(forms::RightLabel, Label1, 112, 32, "EntryPoint:")                     \
    X(forms::Edit, Edit1, 120, 30, 89, 17, "")                               \
    X(forms::RightLabel, Label2, 112, 56, "ImageBase:")                      \
    X(forms::Edit, Edit2, 120, 54, 89, 17, "")                               \
    X(forms::RightLabel, Label3, 112, 80, "SizeOfImage:")                    \
    X(forms::Edit, Edit3, 120, 78, 89, 17, "")                               \
    X(forms::RightLabel, Label4, 112, 104, "BaseOfCode:")                    \
    X(forms::Edit, Edit4, 120, 102, 89, 17, "")                              \
    X(forms::RightLabel, Label5, 112, 128, "BaseOfData:")                    \
    X(forms::Edit, Edit5, 120, 126, 89, 17, "")                              \
    X(forms::RightLabel, Label6, 112, 152, "SectionAlignment:")              \
    X(forms::Edit, Edit6, 120, 150, 89, 17, "")                              \
    X(forms::RightLabel, Label7, 112, 176, "FileAlignment:")                 \
    X(forms::Edit, Edit7, 120, 174, 89, 17, "")                              \
    X(forms::RightLabel, Label8, 112, 200, "Magic:")                         \
    X(forms::Edit, Edit8, 120, 198, 89, 17, "")                              \
    X(forms::RightLabel, Label9, 338, 32, "SubSystem:")                      \
    X(forms::Edit, Edit9, 344, 30, 89, 17, "")                               \
    X(forms::RightLabel, Label10, 338, 56, "NumberOfSections:")              \
    X(forms::Edit, Edit10, 344, 54, 89, 17, "")                              \
    X(forms::RightLabel, Label11, 338, 80, "TimeDateStamp:")                 \
    X(forms::Edit, Edit11, 344, 78, 89, 17, "")                              \
    X(forms::RightLabel, Label12, 338, 104, "SizeOfHeaders:")                \
    X(forms::Edit, Edit12, 344, 102, 89, 17, "")                             \
    X(forms::RightLabel, Label13, 338, 128, "Characteristics:")              \
    X(forms::Edit, Edit13, 344, 126, 89, 17, "")                             \
    X(forms::RightLabel, Label14, 338, 152, "Checksum:")                     \
    X(forms::Edit, Edit14, 344, 150, 89, 17, "")                             \
    X(forms::RightLabel, Label15, 338, 176, "SizeOfOptionalHeader:")         \
    X(forms::Edit, Edit15, 344, 174, 89, 17, "")                             \
    X(forms::RightLabel, Label16, 338, 200, "NumOfRvaAndSizes:")             \
    X(forms::Edit, Edit16, 344, 198, 89, 17, "")                             \
    X(forms::GroupBox, GroupBox2, 8, 240, 449, 169, "Directory Information") \
    X(forms::Label, Label17, 160, 262, 0, 0, "RVA")                          \
    X(forms::Label, Label18, 264, 262, 0, 0, "SIZE")                         \
    X(forms::RightLabel, Label19, 156, 280, "ExportTable:")                  \
    X(forms::Edit, Edit17, 160, 278, 89, 17, "")                             \
    X(forms::RightLabel, Label20, 156, 304, "ImportTable:")                  \
    X(forms::Edit, Edit18, 160, 302, 89, 17, "")                             \
    X(forms::RightLabel, Label21, 156, 328, "Resource:")                     \
    X(forms::Edit, Edit19, 160, 326, 89, 17, "")                             \
    X(forms::RightLabel, Label22, 156, 352, "TLSTable:")                     \
    X(forms::Edit, Edit20, 160, 350, 89, 17, "")                             \
    X(forms::RightLabel, Label23, 156, 376, "Debug:")                        \
    X(forms::Edit, Edit21, 160, 374, 89, 17, "")                             \
    X(forms::Edit, Edit22, 264, 278, 89, 17, "")                             \
    X(forms::Edit, Edit23, 264, 302, 89, 17, "")                             \
    X(forms::Edit, Edit24, 264, 326, 89, 17, "")                             \
    X(forms::Edit, Edit25, 264, 350, 89, 17, "")                             \
    X(forms::Edit, Edit26, 264, 374, 89, 17, "")                             \
    X(forms::Button, Button1, 195, 416, 75, 25, "Close")

// The client width, without the window's borders, which Form::CreateHandle adds. Both groups start
// at 8 and are 449 wide, so they end at 457, and a right margin of 8 makes 465. The button is
// centred in this width: 195 + 75 + 195 = 465. A wider group therefore calls for a new width and a
// new button position.
inline constexpr int kDetailsFormWidth = 465;
// The client height, without caption and borders. The second group ends at 240 + 169 = 409, the
// button follows 7 pixels lower at 416 and ends at 441, and a bottom margin of 8 makes 449. One
// more row in the lower group would add 24 to the group's height, to the button's top and to this
// value.
inline constexpr int kDetailsFormHeight = 449;
