// The report window as the user meets it: opened from the main window, following its
// analyses, showing what the command line reads of the same file, and answering while it reads.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/testing/TinyPe.h"
#include "forms/Application.h"
#include "gui/App.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"
#include "platform/Scoped.h"
#include "wintest/GuiTesting.h"
#include "wintest/ProgramWindows.h"
#include "wintest/WinTesting.h"

namespace {

using core::testing::kData;
using core::testing::kText;
using core::testing::TinyPe;
using testing_win::Patience;
using testing_win::TempDir;
using testing_win::WindowText;

// Drives the program's real windows from the test thread and checks what their controls then hold.
// That thread also owns the windows, so a read's result reaches the controls once messages are
// handled: an action is followed by WaitForReport or FlushMessages before anything is looked at.
// Analyse starts a read through the main window, ShowPage picks a page, and FindItem, ItemTexts
// and Cell read the text back out of the tree and the table. RunCommandLine supplies an
// independent reading of the same file to compare with. The windows, SignsPath and the clipboard
// are shared by the tests, so the fixture hides the report after each one and a test that resizes
// it puts the size back.
MainWindow& Main() { return Program().main; }
ReportWindow& Report() { return Program().report; }

// Handles messages, as the main loop does, until the report has read and filled its page.
void WaitForReport() {
    // The deadline keeps a read that never finishes from hanging the run; the assertion at the end
    // then reports it.
    const auto deadline = std::chrono::steady_clock::now() + Patience(std::chrono::seconds(60));
    // Messages are handled once before Busy is first asked, so that a read still waiting in the
    // queue to be started gets its chance. The wait wakes on input or after 10 ms, so Busy is
    // asked again even when no message arrives.
    do {
        FlushMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (Report().Busy() && std::chrono::steady_clock::now() < deadline);
    // Handles what the end of the read may have left in the queue. The assertion below leaves only
    // this helper: a calling test carries on after a failure here.
    FlushMessages();
    ASSERT_FALSE(Report().Busy()) << "the report did not come";
}

// Goes through the main window, as a user would, and relies on the report to follow. With the
// report hidden no read starts, so the wait ends at once and the report keeps its earlier record.
void Analyse(const std::string& path) {
    Main().fileField.SetText(path);
    Main().Reload();
    WaitForReport();
}

// Hides the window without destroying it: its record, its chosen page and its size are still there
// when it is shown again.
void HideReport() {
    ShowWindow(Report().Handle(), SW_HIDE);
    FlushMessages();
}

// Compares the whole title and gives -1 when no tab carries it, which ShowPage turns into a
// failure naming the title.
int PageIndex(const char* title) {
    for (int i = 0; i < Report().pageTabs.TabCount(); ++i)
        if (Report().pageTabs.Tab(i) == title) return i;
    return -1;
}

void ShowPage(const char* title) {
    const int index = PageIndex(title);
    // Leaves before Select can be given -1. The wait after the selection lets the page fill, so
    // callers can read its controls straight away.
    ASSERT_GE(index, 0) << title;
    Report().pageTabs.Select(index);
    WaitForReport();
}

// Walks one level only, from `first` through its next siblings, in the order shown. A null `first`
// gives an empty list, so an item without children can be passed as Child(item).
std::vector<std::string> ItemTexts(HTREEITEM first) {
    std::vector<std::string> texts;
    for (HTREEITEM item = first; item; item = Report().pageTree.Next(item))
        texts.push_back(Report().pageTree.ItemText(item));
    return texts;
}

std::vector<std::string> TopLines() { return ItemTexts(Report().pageTree.Root()); }

// The item among the top ones, or below those shown open, whose text starts with `prefix`.
HTREEITEM FindItem(const std::string& prefix, HTREEITEM first = nullptr) {
    // Searches depth first: an item, then what lies below it, then its next sibling, so the match
    // nearest the top of the page wins. A null `first` stands for the root.
    auto& tree = Report().pageTree;
    for (HTREEITEM item = first ? first : tree.Root(); item; item = tree.Next(item)) {
        // rfind with position 0 can match only at the start, which makes this a "starts with" test
        // that does not scan the rest of the text.
        if (tree.ItemText(item).rfind(prefix, 0) == 0) return item;
        // The recursion must be entered with a real child only. A null one would be taken for
        // "start at the root" and the search would go round without end.
        if (const HTREEITEM child = tree.Child(item))
            if (const HTREEITEM found = FindItem(prefix, child)) return found;
    }
    return nullptr;
}

// Asks the list control itself, so the result is what the user sees and not what the report holds
// in memory. Rows and columns count from 0. The buffer starts zeroed, so a cell that cannot be
// read comes back empty, and a text over 511 characters is cut.
std::string Cell(int row, int column) {
    char text[512] = {};
    LVITEMA cell{};
    cell.iSubItem = column;
    cell.pszText = text;
    cell.cchTextMax = sizeof text;
    SendMessageA(Report().pageTable.Handle(), LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
    return text;
}

// `key` pressed with Ctrl held, on `target`, handed on as the message loop hands it on.
void PressWithControl(HWND target, WPARAM key, LPARAM scanCode) {
    // A message made by hand does not change the thread's key state, which is where a handler
    // looks for Ctrl. The state is therefore set for the length of the dispatch, and the saved one
    // put back before further messages are handled.
    BYTE keys[256] = {}, saved[256] = {};
    GetKeyboardState(saved);
    std::copy(std::begin(saved), std::end(saved), keys);
    // The high bit of a key's byte means that it is down.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    // The low 16 bits hold the repeat count and the scan code starts at bit 16: for 'I', 0x17 <<
    // 16 | 1 gives 0x00170001, the value the test without Ctrl writes out.
    MSG message{target, WM_KEYDOWN, key, scanCode << 16 | 1, 0, {}};
    forms::Application.Dispatch(message);
    SetKeyboardState(saved);
    FlushMessages();
}

// Used before a copy that should produce the same text as the one before it: without this, the old
// contents would satisfy the check even if the key did nothing.
void EmptyTheClipboard() {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    CloseClipboard();
}

// Gives an empty string when the clipboard cannot be opened or holds no text. The memory belongs
// to the clipboard, so it is converted while locked, then unlocked and never freed here.
std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = forms::Utf8Text(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// What quarnel-cli writes for `arguments`, run as a program of its own: the copy the build puts
// beside this program, so that the test needs nothing but its own folder.
std::string RunCommandLine(const std::string& arguments) {
    // Makes both ends of the pipe inheritable, since the child has to receive the writing end; the
    // reading end is taken out of the inheritance again just below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    const ScopedHandle reader(readEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The program's path is quoted because the folder may contain spaces. The string is a local,
    // writable one because CreateProcess takes its command line as a mutable buffer.
    std::string command = "\"" + ProgramFolder() + "quarnel-cli.exe\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    // This copy of the writing end has to go before the reading starts. ReadFile reports the end
    // of the pipe only when the last writing handle is closed, so keeping it would leave the loop
    // below waiting after the child had ended.
    CloseHandle(writeEnd);
    if (!started) return {};
    const ScopedHandle thread(process.hThread), child(process.hProcess);
    // The output is drained before the process is waited for. A child that writes more than the
    // pipe holds stops until someone reads, so waiting first could leave both sides waiting for
    // each other.
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    return out;
}

// Gives each test a temporary folder and a signature list with one entry, Sample, for the bytes 60
// E8. SignsPath is pointed at that list, and the command line is handed the same path, so both
// readers work from the same signatures. TearDown runs before `dir` is destroyed, so the report is
// hidden while the files still exist.
class ReportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program();
        SignsPath = dir / "Signs.txt";
        dir.Write("Signs.txt", "[Sample=60E8]\n");
    }
    void TearDown() override { HideReport(); }
    TempDir dir;
};

TEST_F(ReportWindowTest, OpensFromTheSystemMenuItsKeyAndADoubleClickOnInformation) {
    char text[64] = {};
    // FALSE asks for the window's own copy of the system menu, where added commands live; TRUE
    // would reset it. The tab in the text separates the caption from the key shown at the right.
    GetMenuStringA(GetSystemMenu(Main().Handle(), FALSE), kReportCommand, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "&Report...\tCtrl+I");

    const struct {
        const char* how;
        std::function<void()> open;
    } ways[] = {
        {"system menu", [] { SendMessageA(Main().Handle(), WM_SYSCOMMAND, kReportCommand, 0); }},
        {"double click",
         [] {
             // The four messages Windows sends for a double click, in their order: the second
             // press arrives as WM_LBUTTONDBLCLK in place of a WM_LBUTTONDOWN.
             const HWND field = Main().informationField.Handle();
             SendMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
             SendMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
             SendMessageA(field, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(4, 4));
             SendMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
         }},
        {"Ctrl+I", [] { PressWithControl(Main().linkerField.Handle(), 'I', 0x17); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Hidden again before each way, so that the window being visible afterwards is the work of
        // that way alone.
        HideReport();
        way.open();
        FlushMessages();
        EXPECT_TRUE(IsWindowVisible(Report().Handle()));
        // Not modal: the main window goes on taking input.
        EXPECT_TRUE(IsWindowEnabled(Main().Handle()));
    }
    // The key does nothing more than that: without Ctrl the letter opens nothing.
    HideReport();
    MSG plain{Main().linkerField.Handle(), WM_KEYDOWN, 'I', 0x00170001, 0, {}};
    forms::Application.Dispatch(plain);
    FlushMessages();
    EXPECT_FALSE(IsWindowVisible(Report().Handle()));

    const HWND window = Report().Handle();
    EXPECT_EQ(WindowText(window), " Report");
    // The sizing border and the maximize box are what let the user make the window larger.
    EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_MAXIMIZEBOX);
}

TEST_F(ReportWindowTest, FitsTheWorkAreaGrowsWithTheWindowAndKeepsTheFont) {
    Report().ShowReport();
    FlushMessages();
    const HWND window = Report().Handle();
    RECT client, frame, area;
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height: the
    // layout's first size, kReportWindowWidth by kReportWindowHeight.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // The work area leaves out the taskbar and need not start at 0, 0, so all four sides are
    // compared.
    EXPECT_GE(frame.left, area.left);
    EXPECT_GE(frame.top, area.top);
    EXPECT_LE(frame.right, area.right);
    EXPECT_LE(frame.bottom, area.bottom);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)), forms::Application.Font());

    // Gives a control's rectangle in the report's client coordinates. The RECT is passed as two
    // points, its top left and bottom right corners, and the null window stands for the screen.
    const auto bounds = [&](const forms::Control& control) {
        RECT rect;
        GetWindowRect(control.Handle(), &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    };
    // Every caption whole within its button, and the buttons clear of each other.
    const int edge = GetSystemMetrics(SM_CXEDGE);
    const forms::Button* buttons[] = {&Report().copyItemButton, &Report().copyTextButton, &Report().copyJsonButton,
                                      &Report().closeButton};
    for (const auto* button : buttons) {
        const HWND handle = button->Handle();
        const auto caption = WindowText(handle);
        SIZE size{};
        {
            const ScopedGetDC screen(nullptr);
            const ScopedSelectObject selected(screen.get(), forms::Application.Font());
            GetTextExtentPoint32A(screen.get(), caption.c_str(), static_cast<int>(caption.size()), &size);
        }
        const RECT rect = bounds(*button);
        // Sets aside the edge and one more pixel on either side. With an edge of 2, a button 75
        // wide leaves 75 - 2 * 3 = 69 pixels for its caption.
        EXPECT_LE(size.cx, rect.right - rect.left - 2 * (edge + 1)) << caption;
    }
    const RECT treeBefore = bounds(Report().pageTree);
    const RECT clientBefore = client;
    // Asks for 200 more across and 100 more down. The checks below compare the tree's growth with
    // the client area's own and not with these figures, so they hold for whatever size the system
    // grants.
    MoveWindow(window, frame.left, frame.top, frame.right - frame.left + 200, frame.bottom - frame.top + 100, TRUE);
    FlushMessages();
    GetClientRect(window, &client);
    EXPECT_GT(client.bottom, clientBefore.bottom);
    const RECT treeAfter = bounds(Report().pageTree);
    EXPECT_EQ(treeAfter.right - treeAfter.left - (treeBefore.right - treeBefore.left),
              client.right - clientBefore.right);
    EXPECT_EQ(treeAfter.bottom - treeAfter.top - (treeBefore.bottom - treeBefore.top),
              client.bottom - clientBefore.bottom);
    GetClientRect(window, &client);
    // At the first size the layout already keeps this margin: 557 + 75 = 632 = 640 - 8 across, and
    // 447 + 25 = 472 = 480 - 8 down.
    EXPECT_EQ(bounds(Report().closeButton).right, client.right - kReportMargin);
    EXPECT_EQ(bounds(Report().closeButton).bottom, client.bottom - kReportMargin);
    // It cannot be made so small that the buttons run into each other.
    MoveWindow(window, frame.left, frame.top, 50, 50, TRUE);
    FlushMessages();
    GetClientRect(window, &client);
    // The least width is just what the buttons need side by side: two margins of 8, four buttons
    // of 75 and three gaps of 8 make 340.
    EXPECT_GE(client.right, kReportWindowMinWidth);
    EXPECT_GE(client.bottom, kReportWindowMinHeight);
    // Back to the size it had at the start, because later tests meet the same window.
    MoveWindow(window, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
}

// Measures in the font the control reports, so the result follows the screen's dpi. A control that
// was given no font answers WM_GETFONT with null and draws in the system font, hence the fallback.
SIZE Extent(HWND control, const std::string& text) {
    SIZE size{0, 0};
    const auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    const ScopedGetDC screen(nullptr);
    const ScopedSelectObject selected(screen.get(), font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    GetTextExtentPoint32A(screen.get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// Brings controls with different parents or none of their own coordinates into one system, the
// report's client area, so that their edges can be compared directly.
RECT RectOnReport(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, Report().Handle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Every text of every page measured in the font its control draws with, against the room the
// control gives it, at the screen's own dpi (the Wine tests run at 96 and at 144): the tabs'
// captions, the buttons', the table's headings and cells at their column widths, and lines
// of the tree and the fields no lower than their text. Long lines scroll sideways, in the
// tree as in the fields: they are not cut.
TEST_F(ReportWindowTest, EveryTextFitsItsControl) {
    Report().ShowReport();
    Analyse(ProgramFolder() + "testplugins\\PeidAndQUnpack.dll");
    const int dpi = [] {
        const ScopedGetDC screen(nullptr);
        return GetDeviceCaps(screen.get(), LOGPIXELSY);
    }();
    std::printf("screen at %d dpi\n", dpi);
    // The dpi the Wine tests were asked for (tools/wine/wine-env.sh) is the one the windows see.
    if (const char* asked = std::getenv("QUARNEL_WINE_DPI")) {
        // Checked only when a dpi was asked for; otherwise the test measures at whatever dpi the
        // screen has.
        EXPECT_EQ(dpi, std::atoi(asked));
    }
    RECT client;
    GetClientRect(Report().Handle(), &client);
    const int edge = GetSystemMetrics(SM_CXEDGE);
    for (const auto* button :
         {&Report().copyItemButton, &Report().copyTextButton, &Report().copyJsonButton, &Report().closeButton}) {
        const RECT rect = RectOnReport(button->Handle());
        const SIZE text = Extent(button->Handle(), WindowText(button->Handle()));
        EXPECT_LE(text.cx, rect.right - rect.left - 2 * (edge + 1)) << WindowText(button->Handle());
        EXPECT_LE(text.cy, rect.bottom - rect.top - 2 * (edge + 1)) << WindowText(button->Handle());
        EXPECT_LE(rect.bottom, client.bottom);
    }
    // EM_GETRECT gives the area the edit draws text in, without its border. The measured height
    // belongs to the font and not to the letters, so "Ag" serves for any line.
    const auto textFits = [&](HWND edit) {
        RECT format{};
        SendMessageA(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
        EXPECT_GE(format.bottom - format.top, Extent(edit, "Ag").cy);
    };
    textFits(Report().fileField.Handle());
    const HWND tabs = Report().pageTabs.Handle();
    const RECT area = Report().pageTabs.PageArea();
    // A file that cannot be read leaves a single tab with the error. Without this floor the loop
    // below could pass after looking at that page alone.
    ASSERT_GE(Report().pageTabs.TabCount(), 7);
    for (int page = 0; page < Report().pageTabs.TabCount(); ++page) {
        const auto title = Report().pageTabs.Tab(page);
        SCOPED_TRACE(title);
        RECT tab{};
        // The rectangle comes in the tab control's own coordinates, which is enough for the size
        // checks; it is mapped to the report's only for the comparison with the page area.
        SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&tab));
        const SIZE text = Extent(tabs, title);
        EXPECT_LE(text.cx, tab.right - tab.left - 2 * edge);
        EXPECT_LE(text.cy, tab.bottom - tab.top);
        MapWindowPoints(tabs, Report().Handle(), reinterpret_cast<POINT*>(&tab), 2);
        EXPECT_LE(tab.bottom, area.top);  // the page does not cover the row of tabs
        ShowPage(title.c_str());
        const auto* shown = Report().Page();
        ASSERT_TRUE(shown);
        // A tree page has no caption line: the layout starts the tree at 60, where a table page
        // has its caption, and the table at 84. Only the height of its lines is checked.
        if (!shown->table) {
            const HWND tree = Report().pageTree.Handle();
            EXPECT_GE(RectOnReport(tree).top, area.top);
            EXPECT_GE(static_cast<int>(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0)), Extent(tree, "Ag").cy);
            continue;
        }
        textFits(Report().captionField.Handle());
        EXPECT_GE(RectOnReport(Report().captionField.Handle()).top, area.top);
        const HWND list = Report().pageTable.Handle();
        const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
        const int margin = 3 * edge;
        for (int column = 0; column < Report().pageTable.ColumnCount(); ++column) {
            const auto heading = Report().pageTable.Heading(column);
            SCOPED_TRACE(heading);
            // Kept because the automatic sizing below overwrites it. If the width the list finds
            // for the cells is no more than this one, no cell was cut; the width is then put back.
            const int width = Report().pageTable.ColumnWidth(column);
            // Allows three edges on each side of the heading: with an edge of 2, that is 12 pixels
            // beyond the text.
            EXPECT_LE(Extent(header, heading).cx + 2 * margin, width);
            // The width the list itself finds for the column's cells.
            SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), LVSCW_AUTOSIZE);
            EXPECT_LE(Report().pageTable.ColumnWidth(column), width) << "cells";
            SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
        }
        RECT headerRect;
        GetWindowRect(header, &headerRect);
        EXPECT_GE(headerRect.bottom - headerRect.top, Extent(header, "Ag").cy);
        if (Report().pageTable.RowCount() > 0) {
            // LVM_GETITEMRECT reads which part of the row is wanted from `left` before it fills
            // the rectangle. Rows of a table share one height, so the first speaks for them.
            RECT row{LVIR_BOUNDS, 0, 0, 0};
            SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
            EXPECT_GE(row.bottom - row.top, Extent(list, "Ag").cy);
        }
    }
}

TEST_F(ReportWindowTest, FollowsEachNewAnalysisAndReadsWhenShown) {
    Report().ShowReport();
    auto two = TinyPe{.sections = {kText, kData}};
    // Puts the bytes of the Sample signature at file offset 0x400, where .text begins and the
    // entry point lies, so that the analysis has something to detect.
    two.patches.push_back({0x400, {0x60, 0xE8}});
    const auto first = dir.Write("first.exe", two.Build());
    Analyse(first);
    ASSERT_TRUE(Report().Shown());
    EXPECT_EQ(Report().Shown()->path, first);
    ShowPage("Summary");
    EXPECT_TRUE(FindItem("File: " + first));
    EXPECT_TRUE(FindItem("Information: Sample"));  // the first matching line, as the main window has it
    EXPECT_EQ(Main().informationField.Text(), "Sample");

    // Three sections against the first file's two, with .text repeated at the end, so that both
    // the row count and the last row show that the table was filled anew.
    const auto second = dir.Write("second.exe", TinyPe{.sections = {kText, kData, kText}}.Build());
    Analyse(second);
    EXPECT_EQ(Report().Shown()->path, second);
    EXPECT_TRUE(FindItem("File: " + second));  // the page shown stays the one chosen
    ShowPage("Sections");
    EXPECT_EQ(Report().pageTable.RowCount(), 3);
    EXPECT_EQ(Cell(2, 0), ".text");

    // Hidden, it reads nothing; shown, it reads the file analysed last.
    HideReport();
    const auto third = dir.Write("third.exe", TinyPe{.sections = {kData}}.Build());
    // Not done through Analyse: messages are handled once without waiting, because the point is
    // that no read begins while the window is hidden.
    Main().fileField.SetText(third);
    Main().Reload();
    FlushMessages();
    EXPECT_FALSE(Report().Busy());
    EXPECT_EQ(Report().Shown()->path, second);
    Report().ShowReport();
    WaitForReport();
    // Sections was the page chosen before the window was hidden and still is, so the single row is
    // there without another ShowPage.
    EXPECT_EQ(Report().Shown()->path, third);
    EXPECT_EQ(Report().pageTable.RowCount(), 1);
}

// The record the window read is the command line's, and its controls show that record's values.
TEST_F(ReportWindowTest, ShowsWhatTheCommandLineReadsOfRealFiles) {
    std::vector<std::string> files = {testing_win::ThisProgram(), ProgramFolder() + "testplugins\\PeidSample.dll"};
    const std::string signedFile = "Z:\\usr\\lib\\shim\\shimx64.efi.signed";  // Debian's shim-signed
    if (FileExists(signedFile))
        files.push_back(signedFile);
    else
        std::printf("no signed file compared: %s is absent (shim-signed is not installed)\n", signedFile.c_str());
    Report().ShowReport();
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(FileExists(file));
        Analyse(file);
        // The report is compared as text, so the options must ask for all that the window reads,
        // with the same signature list: one field more or fewer would fail the check below.
        const auto line = RunCommandLine("--json --all --entropy --signs \"" + SignsPath + "\" \"" + file + "\"");
        ASSERT_FALSE(line.empty()) << "quarnel-cli gave nothing";
        // Compared before parsing, so order, spacing and line ends count too. The parsed record
        // then serves as the reference for each page.
        EXPECT_EQ(Report().WholeJson(), line);
        const auto record = nlohmann::json::parse(line);

        ShowPage("Summary");
        ASSERT_TRUE(FindItem("Hashes"));
        EXPECT_TRUE(Report().pageTree.IsExpanded(FindItem("Hashes")));  // shown open
        EXPECT_TRUE(FindItem("MD5: " + record["hashes"]["md5"].get<std::string>()));
        EXPECT_TRUE(FindItem("SHA-256: " + record["hashes"]["sha256"].get<std::string>()));
        for (const auto& detection : record["detections"]) {
            bool found = false;
            for (const auto& text : ItemTexts(Report().pageTree.Child(FindItem("Detections"))))
                found = found || text.find(detection["name"].get<std::string>()) != std::string::npos;
            EXPECT_TRUE(found) << detection["name"];
        }

        ShowPage("Imports");
        const auto& imports = record["imports"];
        const auto lines = TopLines();
        // Delay-loaded libraries have lines of their own on this page, so they count towards the
        // least number of lines. The ordinary ones come first, in the record's order, which is why
        // lines[i] can be matched with library i.
        const std::size_t libraries = imports["libraries"].size() + imports["delay_load"].size();
        ASSERT_GE(lines.size(), libraries);
        for (std::size_t i = 0; i < imports["libraries"].size(); ++i) {
            const auto& library = imports["libraries"][i];
            // The prefix stops before a plural ending, so it fits "(1 function" as well as "(12
            // functions".
            EXPECT_EQ(lines[i].rfind(library["name"].get<std::string>() + " (" +
                                         std::to_string(library["functions"].size()) + " function",
                                     0),
                      0u)
                << lines[i];
        }
        if (!imports["libraries"].empty()) {
            // Opened, a library lists its functions by name.
            const HTREEITEM first = Report().pageTree.Root();
            Report().pageTree.Expand(first);
            WaitForReport();
            const auto functions = ItemTexts(Report().pageTree.Child(first));
            ASSERT_EQ(functions.size(), imports["libraries"][0]["functions"].size());
            const auto& function = imports["libraries"][0]["functions"][0];
            // A function imported by ordinal has no name in the record, and then there is no "name
            // (hint" text to expect.
            if (function.contains("name")) {
                EXPECT_EQ(functions[0].rfind(function["name"].get<std::string>() + " (hint ", 0), 0u);
            }
        }

        ShowPage("Exports");
        const auto& exports = record["exports"];
        if (exports.is_null()) {
            EXPECT_EQ(Report().pageTable.RowCount(), 0);
        } else {
            // Has to hold before the loop, which uses the row number as an index into the record's
            // functions. This relies on the table still being in the record's order, with no
            // heading clicked.
            ASSERT_EQ(Report().pageTable.RowCount(), static_cast<int>(exports["functions"].size()));
            for (int row = 0; row < Report().pageTable.RowCount(); ++row) {
                const auto& function = exports["functions"][static_cast<std::size_t>(row)];
                EXPECT_EQ(Cell(row, 0), std::to_string(function["ordinal"].get<unsigned>()));
                // An export without a name has no such field in the record and shows as an empty
                // cell.
                EXPECT_EQ(Cell(row, 1), function.value("name", ""));
            }
        }

        ShowPage("Sections");
        ASSERT_EQ(Report().pageTable.RowCount(), static_cast<int>(record["sections"].size()));
        for (int row = 0; row < Report().pageTable.RowCount(); ++row) {
            const auto& section = record["sections"][static_cast<std::size_t>(row)];
            EXPECT_EQ(Cell(row, 0), section["name"].get<std::string>());
            // Entropy is not a number in each record; where it is, column 6 shows it with four
            // decimals, so the expected text is formatted the same way.
            if (section["entropy"].is_number()) {
                char measured[32];
                std::snprintf(measured, sizeof measured, "%.4f", section["entropy"].get<double>());
                EXPECT_EQ(Cell(row, 6), measured);
            }
        }

        ShowPage("Signature");
        if (record["signature"].is_null()) {
            // Compares the whole list, so the page must hold this one line and nothing else.
            EXPECT_EQ(TopLines(), std::vector<std::string>{"Not signed: the security directory is empty"});
        } else {
            EXPECT_TRUE(FindItem("Chain: " + record["signature"]["chain"].get<std::string>()));
            EXPECT_TRUE(FindItem("Subject: " + record["signature"]["signer"]["subject"].get<std::string>()));
            EXPECT_TRUE(FindItem(record["signature"]["digest_matches"].get<bool>() ? "Digest: sha256 digest matches"
                                                                                   : "Digest: sha256 digest does NOT"));
            // Every signature of the record, with its signer, timestamp signer and the chain's verdict.
            const auto& signatures = record["signature"]["signatures"];
            for (std::size_t i = 0; i < signatures.size(); ++i) {
                const auto& one = signatures[i];
                // Signatures are numbered from 1 on the page and from 0 in the record. The colon
                // after the number keeps "Signature 1" from matching "Signature 10".
                const HTREEITEM item = FindItem("Signature " + std::to_string(i + 1) + ": entry " +
                                                std::to_string(one["entry"].get<unsigned>()));
                ASSERT_TRUE(item) << i;
                const auto below = ItemTexts(Report().pageTree.Child(item));
                const auto has = [&](const std::string& text) {
                    return std::find(below.begin(), below.end(), text) != below.end();
                };
                if (!one["signer"].is_null()) {
                    EXPECT_TRUE(has("Signer: " + one["signer"]["subject"].get<std::string>())) << i;
                }
                auto chain = one["chain"].get<std::string>();
                // The record writes the verdict as one word with underscores, the page with
                // spaces: "a_b" there is "a b" here.
                std::replace(chain.begin(), chain.end(), '_', ' ');
                EXPECT_TRUE(has("Signer's chain: " + chain)) << i;
                if (!one["timestamp"].is_null()) {
                    const auto& by = one["timestamp"];
                    // Either kind of timestamp line will do, as long as it carries the subject the
                    // record gives.
                    const bool found = std::any_of(below.begin(), below.end(), [&](const std::string& text) {
                        return (text.rfind("Timestamp: ", 0) == 0 || text.rfind("Countersignature: ", 0) == 0) &&
                               text.find(by["subject"].get<std::string>()) != std::string::npos;
                    });
                    EXPECT_TRUE(found) << i;
                }
            }
        }
    }
}

TEST_F(ReportWindowTest, ExportsSortByAClickedHeading) {
    Report().ShowReport();
    Analyse(ProgramFolder() + "testplugins\\PeidAndQUnpack.dll");
    ShowPage("Exports");
    const int rows = Report().pageTable.RowCount();
    // With fewer than two rows, ascending and descending order could not be told apart.
    ASSERT_GE(rows, 2);
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < rows; ++row) shown.push_back(Cell(row, 1));
        return shown;
    };
    const HWND header = reinterpret_cast<HWND>(SendMessageA(Report().pageTable.Handle(), LVM_GETHEADER, 0, 0));
    const auto clickHeading = [&](int column) {
        RECT item;
        SendMessageA(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
        // The middle of the heading keeps the click away from the dividers at its ends, where it
        // would size a column instead of sorting.
        const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(header, WM_LBUTTONUP, 0, at);
        FlushMessages();
    };
    auto sorted = names();
    std::sort(sorted.begin(), sorted.end());
    // The first click sorts upwards and a second on the same heading turns the order round. The
    // expected list is sorted by byte values, so capitals come before small letters.
    clickHeading(1);
    EXPECT_EQ(names(), sorted);
    clickHeading(1);
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(names(), sorted);
    // The columns can be sized.
    EXPECT_FALSE(GetWindowLongA(header, GWL_STYLE) & HDS_NOSIZING);
}

TEST_F(ReportWindowTest, CopyPutsTheItemTheTextOrTheJsonOnTheClipboard) {
    Report().ShowReport();
    // 0x600 is where .text ends in the file: it starts at 0x400 and is 0x200 long, the figures the
    // copied row shows further down.
    const auto file = dir.Write("copied.exe", TinyPe{.sections = {kText}, .minimumSize = 0x600}.Build());
    Analyse(file);
    ShowPage("Summary");
    Report().pageTree.Select(Report().pageTree.Root());
    SendMessageA(Report().copyItemButton.Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), "File: " + file + "\r\n");

    // The report's text ends its lines with \n and the clipboard's with \r\n, so "a\nb" is
    // expected as "a\r\nb".
    const auto crlf = [](const std::string& text) {
        std::string lines;
        for (const char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return lines;
    };
    SendMessageA(Report().copyTextButton.Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), crlf(Report().WholeText()));
    EXPECT_NE(Report().WholeText().find("  Entrypoint:   00001000\n"), std::string::npos);
    SendMessageA(Report().copyJsonButton.Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(nlohmann::json::parse(ClipboardText())["file"], file);

    ShowPage("Sections");
    Report().pageTable.Select(0);
    SendMessageA(Report().copyItemButton.Handle(), BM_CLICK, 0, 0);
    // The cells of the row in column order, parted by tabs. The flags 60000020 are 00000020 for
    // code, 20000000 for execute and 40000000 for read, spelled out in the last cell; an entropy
    // of 0.0000 means that the section's bytes are all alike.
    const std::string row = ".text\t00001000\t00000200\t00000400\t00000200\t60000020\t0.0000\tcode, execute, read\r\n";
    EXPECT_EQ(ClipboardText(), row);

    // Ctrl+C copies what "Copy" copies, from the table and from the tree; in a text field, the
    // field's own selection.
    EmptyTheClipboard();
    // The focus goes to the control that is sent the key, as it would be for a user who had
    // clicked there.
    SetFocus(Report().pageTable.Handle());
    PressWithControl(Report().pageTable.Handle(), 'C', 0x2E);
    EXPECT_EQ(ClipboardText(), row);
    ShowPage("Summary");
    const HTREEITEM hashes = FindItem("Hashes");
    ASSERT_TRUE(hashes);
    Report().pageTree.Select(hashes);
    EmptyTheClipboard();
    SetFocus(Report().pageTree.Handle());
    PressWithControl(Report().pageTree.Handle(), 'C', 0x2E);
    const auto copied = ClipboardText();
    // An item with others below it is copied together with them, one to a line and indented by two
    // spaces.
    EXPECT_EQ(copied.rfind("Hashes\r\n  MD5: ", 0), 0u) << copied;
    EXPECT_NE(copied.find("  SHA-256: "), std::string::npos) << copied;
    const HWND field = Report().fileField.Handle();
    SetFocus(field);
    // Selects the whole path. The edit copies just its selection, so no line end follows it,
    // unlike the item copies above.
    SendMessageA(field, EM_SETSEL, 0, static_cast<LPARAM>(file.size()));
    PressWithControl(field, 'C', 0x2E);
    EXPECT_EQ(ClipboardText(), file);
}

// A file gone between the analysis and the report, one the reader refuses, and images built to
// mislead readers: the window says why in its own line, and answers all along.
TEST_F(ReportWindowTest, SurvivesHostileImagesAndFilesThatCannotBeRead) {
    const auto gone = dir.Write("gone.exe", TinyPe{.sections = {kText}}.Build());
    Main().fileField.SetText(gone);
    Main().Reload();
    // Removed after the analysis and before the report is shown. The report is still hidden during
    // Reload, so its own read starts with ShowReport, when the file is no longer there.
    std::filesystem::remove(gone);
    Report().ShowReport();
    WaitForReport();
    const auto line = Report().fileField.Text();
    EXPECT_EQ(line.rfind(gone + ": ", 0), 0u) << line;
    EXPECT_GT(line.size(), gone.size() + 2);  // a reason follows
    EXPECT_EQ(Report().pageTabs.TabCount(), 1);
    EXPECT_TRUE(FindItem("Error: "));

    // Hostile images: those the fuzzers kept (the build copies them beside this program), and
    // tables that point at themselves or past the end.
    std::vector<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(ProgramFolder() + "hostile-images"))
        images.push_back(entry.path().string());
    EXPECT_GE(images.size(), 2u) << "the fuzzers' images beside the program";
    auto loops = TinyPe{.sections = {kText}, .minimumSize = 0x800};
    // The headers start at 0x80; 24 bytes of signature and file header and 96 of optional header
    // lead to the data directories, 8 bytes each: exports, imports, resources. This entry is at
    // 128 + 24 + 96 + 8 = 256, or 0x100. The value is an address and a size, low byte first, both
    // 0x1000.
    loops.patches.push_back({0x80 + 24 + 96 + 8, {0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0}});   // imports at .text
    loops.patches.push_back({0x80 + 24 + 96 + 16, {0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0}});  // resources there too
    // Fills the 0x200 bytes of .text, where both tables now point, so each field read from them
    // has all its bits set.
    loops.patches.push_back({0x400, std::vector<std::uint8_t>(0x200, 0xFF)});
    images.push_back(dir.Write("loops.exe", loops.Build()));
    auto past = TinyPe{.sections = {kText}};
    // An address of 0x7FFFFFF0 with a size of 0xFFFFFFFF: added in 32 bits they wrap to
    // 0x7FFFFFEF, below the start, so an end worked out that way would seem to lie before the
    // table.
    past.patches.push_back({0x80 + 24 + 96, {0xF0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}});  // exports far away
    images.push_back(dir.Write("past.exe", past.Build()));
    for (const auto& image : images) {
        SCOPED_TRACE(image);
        Main().fileField.SetText(image);
        Main().Reload();
        WaitForReport();
        ASSERT_TRUE(Report().Shown());
        // Goes through each tab, since a page is filled when it is selected and a bad table may
        // matter only to the page that shows it.
        for (int page = 0; page < Report().pageTabs.TabCount(); ++page) {
            Report().pageTabs.Select(page);
            WaitForReport();
        }
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutA(Report().Handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer));
    }
}

// While a large file is read, the windows answer: a watcher thread times its messages to them.
// The figures are printed; the test asserts that messages were answered during the read.
TEST_F(ReportWindowTest, AnswersWhileItReadsALargeFile) {
    const char* size = std::getenv("QUARNEL_REPORT_TEST_MB");
    const long megabytes = size ? std::strtol(size, nullptr, 10) : 64;
    const auto big = dir.Write("big.exe", TinyPe{.sections = {kText}}.Build());
    {
        // Opened without sharing, so the handle has to be closed, at the end of this block, before
        // the program can open the file.
        const ScopedHandle file(CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER end{};
        // Megabytes to bytes: 64 << 20 is 67108864. Moving the end lengthens the file without
        // writing its contents from here.
        end.QuadPart = static_cast<LONGLONG>(megabytes) << 20;
        SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN);
        SetEndOfFile(file.get());
    }
    Report().ShowReport();
    // These four are shared with the watcher thread and therefore atomic. The watcher alone writes
    // `slowest`, so reading it and then storing the larger value loses nothing.
    std::atomic<bool> reading = true;
    std::atomic<int> answered = 0;
    std::atomic<long long> slowest = 0;
    std::atomic<bool> watcherDone = false;
    // Has to be a thread of its own: a message sent from another thread is answered only when the
    // windows' thread handles messages, so each round counted means that thread was not stuck.
    std::thread watcher([&] {
        while (reading) {
            const auto start = std::chrono::steady_clock::now();
            DWORD_PTR answer = 0;
            for (const HWND window : {Report().Handle(), Main().Handle()})
                SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer);
            const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max<long long>(slowest, took);
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        watcherDone = true;
    });
    const auto start = std::chrono::steady_clock::now();
    Main().fileField.SetText(big);
    Main().Reload();
    // Taken after Reload has returned, so that the answers counted are those given while the
    // report was being waited for.
    const int before = answered;
    WaitForReport();
    const int during = answered - before;
    reading = false;
    // The watcher may be waiting for an answer from this thread: answer until it is done.
    while (!watcherDone) {
        // Joining at once would stop this thread while the watcher waits for it to answer, and
        // each of its messages may wait up to 10 seconds.
        FlushMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    watcher.join();
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("report of a %ld MB file: %.2f s; %d answers while it read, the slowest %.1f ms\n", megabytes, took,
                during, static_cast<double>(slowest.load()) / 1000.0);
    EXPECT_GE(during, 3);
    EXPECT_EQ(Report().Shown()->path, big);
    // The size after lengthening, not that of the small image written first, which shows that the
    // read was of the large file.
    EXPECT_EQ(Report().Shown()->report.analysis.fileSize, static_cast<std::uint64_t>(megabytes) << 20);
}

}  // namespace
