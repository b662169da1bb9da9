// The three windows as they are drawn: every text measured in the font its control draws
// with, against the room the control gives it. Labels must end before the control beside
// them and stay inside their group; field values, filled with the widest each field can
// hold, must show whole without scrolling; headings and buttons must show their whole text.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gui/App.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"
#include "forms/Application.h"
#include "platform/Scoped.h"
#include "wintest/GuiTesting.h"
#include "wintest/ProgramWindows.h"

namespace {

using testing_win::WithWindow;

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HFONT FontOf(HWND window) {
    const auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    return font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

SIZE Extent(HFONT font, const std::string& text) {
    SIZE size{0, 0};
    const ScopedGetDC screen(nullptr);
    const ScopedSelectObject selected(screen.get(), font);
    GetTextExtentPoint32A(screen.get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

int TextWidth(HWND control, const std::string& text) { return static_cast<int>(Extent(FontOf(control), text).cx); }

// `count` times the widest of `characters` in the control's font: the widest text of that
// many characters drawn from them.
std::string Widest(HWND control, const std::string& characters, std::size_t count) {
    const char widest = *std::max_element(characters.begin(), characters.end(), [&](char a, char b) {
        return TextWidth(control, std::string(1, a)) < TextWidth(control, std::string(1, b));
    });
    return std::string(count, widest);
}

const std::string kHexDigits = "0123456789ABCDEF";
const std::string kDigits = "0123456789";

std::string Printable() {
    std::string characters;
    for (char c = ' '; c <= '~'; ++c) characters += c;
    return characters;
}

RECT RectOnForm(HWND form, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<HWND> ChildrenOf(HWND form) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// Shown when its form is: the viewers are measured while hidden.
bool IsShown(HWND control) { return GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE; }

bool IsGroupBox(HWND control) {
    return ClassOf(control) == "Button" && (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

std::string Describe(HWND control) { return ClassOf(control) + " \"" + TextOf(control) + "\""; }

// A label's text from its left edge: inside the label, clear of every other control, and
// wholly inside a group box it stands in, clear of the group's frame and caption.
void ExpectLabelFits(HWND form, HWND label) {
    const std::string text = TextOf(label);
    const RECT box = RectOnForm(form, label);
    const int width = TextWidth(label, text);
    EXPECT_LE(width, box.right - box.left) << "the label is narrower than its text";
    const RECT painted{box.left, box.top, box.left + width, box.bottom};
    RECT client;
    GetClientRect(form, &client);
    RECT overlap;
    EXPECT_TRUE(IntersectRect(&overlap, &painted, &client) && EqualRect(&overlap, &painted)) << "outside the window";
    for (const HWND other : ChildrenOf(form)) {
        if (other == label || !IsShown(other)) continue;
        const RECT rect = RectOnForm(form, other);
        if (!IntersectRect(&overlap, &painted, &rect)) continue;
        if (IsGroupBox(other)) {
            const int frame = 2;
            const RECT inner{rect.left + frame, rect.top + Extent(FontOf(other), TextOf(other)).cy, rect.right - frame,
                             rect.bottom - frame};
            EXPECT_TRUE(IntersectRect(&overlap, &painted, &inner) && EqualRect(&overlap, &painted))
                << "crosses the frame of " << Describe(other) << ": text from " << painted.left << " to "
                << painted.right << ", inside from " << inner.left << " to " << inner.right;
        } else {
            ADD_FAILURE() << "runs into " << Describe(other) << ": text from " << painted.left << " to "
                          << painted.right << ", the control from " << rect.left << " to " << rect.right;
        }
    }
}

// A read-only field shows `text` whole: it fits the edit's formatting rectangle, and the edit
// itself puts the first character at its start and the last inside it.
void ExpectFieldShows(HWND edit, const std::string& text) {
    SCOPED_TRACE("value \"" + text + "\"");
    SetWindowTextA(edit, text.c_str());
    RECT format{};
    SendMessageA(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    EXPECT_LE(TextWidth(edit, text), format.right - format.left);
    if (text.empty()) return;
    const auto first = SendMessageA(edit, EM_POSFROMCHAR, 0, 0);
    const auto last = SendMessageA(edit, EM_POSFROMCHAR, text.size() - 1, 0);
    EXPECT_GE(static_cast<short>(LOWORD(first)), format.left);
    EXPECT_LE(static_cast<short>(LOWORD(last)) + TextWidth(edit, text.substr(text.size() - 1)), format.right);
}

// A button's caption within its frame: push buttons lose their edge and focus rectangle,
// group boxes the frame's run before and after the caption.
void ExpectCaptionFits(HWND button) {
    RECT box;
    GetClientRect(button, &box);
    const int width = box.right;
    const int edge = GetSystemMetrics(SM_CXEDGE);
    const int room = IsGroupBox(button) ? width - 16 : width - 2 * (edge + 1);
    EXPECT_LE(TextWidth(button, TextOf(button)), room);
}

// Headings whole at their column widths (a header keeps three edges' width clear on either
// side of its text), cells whole by the list's own measure, rows of the designed height.
void ExpectGridFits(HWND list, int rowHeight) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    ASSERT_GT(columns, 0);
    const int margin = 3 * GetSystemMetrics(SM_CXEDGE);
    for (int column = 0; column < columns; ++column) {
        char text[256] = {};
        HDITEMA item{};
        item.mask = HDI_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
        SCOPED_TRACE(std::string("heading \"") + text + "\"");
        EXPECT_NE(text[0], '\0');
        const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
        EXPECT_LE(static_cast<int>(Extent(FontOf(header), text).cx) + 2 * margin, width);
        // The width the list itself finds for the column's cells.
        SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), LVSCW_AUTOSIZE);
        const int needed = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
        SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
        EXPECT_LE(needed, width) << "cells";
    }
    ASSERT_GT(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    EXPECT_EQ(row.bottom - row.top, rowHeight);
}

// Checks every control of `form`; `values` lists the texts each field must show (every field
// but those in `free` must have some), `rowHeight` the grid's row height.
void ExpectEveryTextFits(HWND form, const std::map<HWND, std::vector<std::string>>& values,
                         const std::vector<HWND>& free = {}, int rowHeight = 0) {
    for (const HWND control : ChildrenOf(form)) {
        if (!IsShown(control)) continue;
        SCOPED_TRACE(Describe(control));
        const std::string kind = ClassOf(control);
        if (kind == "Static") {
            ExpectLabelFits(form, control);
        } else if (kind == "Edit") {
            if (std::find(free.begin(), free.end(), control) != free.end()) continue;
            const auto found = values.find(control);
            if (found == values.end()) {
                ADD_FAILURE() << "no widest values for this field";
                continue;
            }
            const std::string shown = TextOf(control);
            for (const auto& text : found->second) ExpectFieldShows(control, text);
            SetWindowTextA(control, shown.c_str());
        } else if (kind == "Button" || kind == "QuarnelSpeedButton") {
            ExpectCaptionFits(control);
        } else if (kind == WC_LISTVIEWA) {
            ExpectGridFits(control, rowHeight);
        } else {
            ADD_FAILURE() << "a control this test does not measure";
        }
    }
}

std::vector<std::string> SubsystemNames() {
    std::vector<std::string> names;
    for (std::uint16_t code = 0; code < 64; ++code) {
        const auto name = core::SubsystemName(code);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The longest signature name of the Signs.txt the build puts beside the program, if any.
std::vector<std::string> LongestSignatureName() {
    std::ifstream signs(ProgramFolder() + "Signs.txt");
    std::string line, longest;
    while (std::getline(signs, line)) {
        const auto open = line.find('[');
        const auto equals = line.find('=', open);
        if (open != std::string::npos && equals != std::string::npos && equals - open - 1 > longest.size())
            longest = line.substr(open + 1, equals - open - 1);
    }
    if (longest.empty()) return {};
    return {longest};
}

TEST(Layout, MainWindowTextsFit) {
    auto& m = Program().main;
    const auto hex = [](forms::Edit& field) { return std::vector{Widest(field.Handle(), kHexDigits, 8)}; };
    std::map<HWND, std::vector<std::string>> values{
        {m.entryPointField.Handle(), hex(m.entryPointField)},
        {m.fileOffsetField.Handle(), hex(m.fileOffsetField)},
        {m.firstBytesField.Handle(), hex(m.firstBytesField)},
        // Section names are any 8 bytes.
        {m.entrySectionField.Handle(), {Widest(m.entrySectionField.Handle(), Printable(), 8)}},
        {m.linkerField.Handle(),
         {Widest(m.linkerField.Handle(), kDigits, 3) + "." + Widest(m.linkerField.Handle(), kDigits, 3)}},
        {m.subsystemField.Handle(), SubsystemNames()},
        {m.informationField.Handle(),
         {"UPX 2.90 (LZMA) -> Markus Oberhumer, Laszlo Molnar & John Reiser", "Signs.txt not found!"}},
    };
    // Information: the longest name the shipped signatures hold, and as many of the widest
    // characters as the field has room for, which the edit must show without scrolling.
    auto& information = values[m.informationField.Handle()];
    for (const auto& name : LongestSignatureName()) information.push_back(name);
    RECT format{};
    SendMessageA(m.informationField.Handle(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    const int perCharacter =
        TextWidth(m.informationField.Handle(), Widest(m.informationField.Handle(), Printable(), 1));
    // A field not laid out yet has no room: say so, rather than asking for a text of a
    // negative (wrapped) length.
    ASSERT_GT(format.right - format.left, 0) << "the Information field's edit rectangle";
    ASSERT_GT(perCharacter, 0);
    const auto fitting = static_cast<std::size_t>((format.right - format.left) / perCharacter);
    information.push_back(Widest(m.informationField.Handle(), Printable(), fitting));
    // The File box holds a path of any length; it scrolls.
    ExpectEveryTextFits(m.Handle(), values, {m.fileField.Handle()});
}

TEST(Layout, DetailsWindowTextsFit) {
    auto& d = Program().details;
    std::map<HWND, std::vector<std::string>> values;
    for (auto* field : d.Fields()) values[field->Handle()] = {Widest(field->Handle(), kHexDigits, 8)};
    // The ImageBase of a 64-bit image.
    values[d.imageBaseField.Handle()].push_back(Widest(d.imageBaseField.Handle(), kHexDigits, 16));
    ExpectEveryTextFits(d.Handle(), values);
}

TEST(Layout, SectionViewerTextsFit) {
    auto& s = Program().sections;
    // Opening the viewer writes its headings.
    WithWindow(
        "TSectForm", [&] { s.ShowSections(); }, [&](HWND) { PostMessageA(s.closeButton.Handle(), BM_CLICK, 0, 0); });
    const auto label = s.countLabel.Text();
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < s.sectionGrid.RowCount(); ++row) {
        rows.emplace_back();
        for (int column = 0; column < 6; ++column) rows.back().push_back(s.sectionGrid.Cell(row, column));
    }

    s.countLabel.SetText("Number of sections: " + Widest(s.countLabel.Handle(), kDigits, 5));
    const auto hex = Widest(s.sectionGrid.Handle(), kHexDigits, 8);
    s.sectionGrid.ClearRows();
    s.sectionGrid.AddRow({Widest(s.sectionGrid.Handle(), Printable(), 8), hex, hex, hex, hex, hex});
    ExpectEveryTextFits(s.Handle(), {}, {}, 16);

    s.countLabel.SetText(label);
    s.sectionGrid.ClearRows();
    for (const auto& row : rows) s.sectionGrid.AddRow(row);
}

// A pixel's brightness, the sum of its three colours.
int Brightness(COLORREF colour) { return GetRValue(colour) + GetGValue(colour) + GetBValue(colour); }

TEST(Layout, SectionHeadingsStandRaisedAndNeverSort) {
    auto& grid = Program().sections.sectionGrid;
    const HWND header = reinterpret_cast<HWND>(SendMessageA(grid.Handle(), LVM_GETHEADER, 0, 0));
    EXPECT_TRUE(GetWindowLongA(header, GWL_STYLE) & HDS_BUTTONS);

    // Drawn into a bitmap: each heading's top and left edges are lighter than the button
    // face, its bottom and right edges darker.
    RECT item;
    SendMessageA(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    RECT client;
    GetClientRect(header, &client);
    const ScopedGetDC screen(nullptr);
    const ScopedMemoryDC memory(CreateCompatibleDC(screen.get()));
    const ScopedGdiObject bitmap(CreateCompatibleBitmap(screen.get(), client.right, client.bottom));
    const HDC dc = memory.get();
    const ScopedSelectObject selected(dc, bitmap.get());
    SendMessageA(header, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    const int face = Brightness(GetSysColor(COLOR_BTNFACE));
    const int middleX = (item.left + item.right) / 2;
    const int middleY = (item.top + item.bottom) / 2;
    EXPECT_GT(Brightness(GetPixel(dc, middleX, item.top)), face);
    EXPECT_GT(Brightness(GetPixel(dc, item.left, middleY)), face);
    EXPECT_LT(Brightness(GetPixel(dc, middleX, item.bottom - 1)), face);
    EXPECT_LT(Brightness(GetPixel(dc, item.right - 1, middleY)), face);

    // A click on a heading leaves the rows in table order.
    std::vector<std::vector<std::string>> saved;
    for (int row = 0; row < grid.RowCount(); ++row) saved.push_back({grid.Cell(row, 0)});
    grid.ClearRows();
    grid.AddRow({"UPX1"});
    grid.AddRow({".rsrc"});
    grid.AddRow({"UPX0"});
    for (int column : {0, 1}) {
        SendMessageA(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
        const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(header, WM_LBUTTONUP, 0, at);
        FlushMessages();
    }
    EXPECT_EQ(grid.Cell(0, 0), "UPX1");
    EXPECT_EQ(grid.Cell(1, 0), ".rsrc");
    EXPECT_EQ(grid.Cell(2, 0), "UPX0");
    grid.ClearRows();
    for (const auto& row : saved) grid.AddRow(row);
}

TEST(Layout, FontIsTerminalOrAStandInWithItsCell) {
    const HFONT font = FontOf(Program().main.linkerLabel.Handle());
    char face[LF_FACESIZE] = {};
    TEXTMETRICA metrics{};
    INT widths['~' - ' ' + 1] = {};
    {
        const ScopedGetDC screen(nullptr);
        const ScopedSelectObject selected(screen.get(), font);
        GetTextFaceA(screen.get(), sizeof face, face);
        GetTextMetricsA(screen.get(), &metrics);
        GetCharWidth32A(screen.get(), ' ', '~', widths);
    }
    SCOPED_TRACE(face);
    // Every form and control draws with the one font.
    for (const HWND form : {Program().main.Handle(), Program().details.Handle(), Program().sections.Handle()})
        for (const HWND control : ChildrenOf(form)) EXPECT_EQ(FontOf(control), font) << Describe(control);
    if (lstrcmpiA(face, "Terminal") == 0) {
        EXPECT_EQ(metrics.tmCharSet, OEM_CHARSET);
        return;
    }
    EXPECT_FALSE(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH);  // set means variable pitch
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 11);
    EXPECT_LE(*std::max_element(std::begin(widths), std::end(widths)), 5);
}

TEST(Layout, WindowsCarryTheProgramsIcon) {
    for (const HWND form : {Program().main.Handle(), Program().details.Handle(), Program().sections.Handle()}) {
        EXPECT_TRUE(GetClassLongPtrA(form, GCLP_HICON)) << TextOf(form);
        const auto small = reinterpret_cast<HICON>(GetClassLongPtrA(form, GCLP_HICONSM));
        ASSERT_TRUE(small) << TextOf(form);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(small, &info));
        BITMAP image{};
        GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof image, &image);
        EXPECT_EQ(image.bmWidth, GetSystemMetrics(SM_CXSMICON)) << TextOf(form);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    // The executable's icon holds its own images for the small, large and extra-large sizes.
    const HMODULE program = GetModuleHandleA(nullptr);
    const HRSRC group = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_TRUE(group);
    const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(program, group)));
    ASSERT_TRUE(directory);
    const int count = directory[4] | directory[5] << 8;
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(directory[6 + 14 * i] ? directory[6 + 14 * i] : 256);
    for (const int size : {16, 32, 48}) EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
}

}  // namespace
