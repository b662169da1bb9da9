// The program's windows as the user meets them: started the way the program starts, driven
// through window messages, with the real file dialog, message box and modal windows.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "record/FileAnalysis.h"
#include "record/Text.h"
#include "gui/App.h"
#include "gui/SectionsWindow.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"
#include "forms/Application.h"
#include "wintest/GuiTesting.h"
#include "wintest/ProgramWindows.h"
#include "core/testing/TinyPe.h"
#include "wintest/WinTesting.h"

namespace {

using core::testing::kData;
using core::testing::kText;
using core::testing::TinyPe;
using core::testing::TinySection;
using testing_win::Click;
using testing_win::SaveShortcut;
using testing_win::TempDir;
using testing_win::WindowText;
using testing_win::WithWindow;

MainWindow& Main() { return Program().main; }

std::vector<std::string> ResultFields() {
    auto& m = Main();
    return {m.entryPointField.Text(), m.entrySectionField.Text(), m.fileOffsetField.Text(), m.firstBytesField.Text(),
            m.linkerField.Text(),     m.subsystemField.Text(),    m.informationField.Text()};
}

void Reload() {
    Click(Main().reloadButton.Handle());
    FlushMessages();
}

// The text of the error box that `open` brings up, after dismissing it.
std::string ErrorBoxFrom(const std::function<void()>& open, std::string* caption = nullptr) {
    // Stays empty if the callback below never runs, so a missing box shows up as a wrong message.
    std::string text;
    // "#32770" is the window class of the system's dialogs, message boxes and file dialogs alike.
    // The title "Quarnel" is what picks out the error box. The box is modal, so `open` cannot
    // return until the callback has dismissed it.
    WithWindow(
        "#32770", open,
        [&](HWND box) {
            char message[512] = {};
            // 0xFFFF is the control id of a message box's text.
            GetDlgItemTextA(box, 0xFFFF, message, sizeof message);
            text = message;
            if (caption) *caption = WindowText(box);
            // Posted rather than sent, so the callback does not wait for the box to close.
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        },
        "Quarnel");
    return text;
}

// Picks `path` in the file dialog that a click on "..." opens; an empty path cancels.
void PickFile(const std::string& path) {
    WithWindow(
        "#32770", [] { Click(Main().browseButton.Handle()); },
        [&](HWND dialog) {
            if (path.empty()) {
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            SetDlgItemTextA(dialog, 1148, path.c_str());
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        });
    FlushMessages();
}

// Gives each test its own directory and signature path, while the windows carry over. The first
// two tests expect windows that have analysed nothing, so they must stay ahead of the tests that
// do; googletest runs them in this order unless told to shuffle.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program();
        // Set after Program(), so that the test's own path holds whatever start-up has stored
        // there. The file does not exist until a test writes it.
        SignsPath = dir / "Signs.txt";
    }
    TempDir dir;
};

TEST_F(MainWindowTest, StartsAsLaidOutAndReloadDoesNothingWithoutAFile) {
    const HWND window = Main().Handle();
    EXPECT_EQ(WindowText(window), "Quarnel");
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 425);
    EXPECT_EQ(client.bottom, 193);
    const auto style = GetWindowLongA(window, GWL_STYLE);
    const auto exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(exStyle & WS_EX_ACCEPTFILES);  // registered for dropped files
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);    // its own taskbar button, though owned
    EXPECT_EQ(GetWindow(window, GW_OWNER), forms::Application.Handle());
    EXPECT_EQ(GetFocus(), Main().linkerField.Handle());
    EXPECT_TRUE(GetWindowLongA(Main().fileField.Handle(), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(Main().reloadButton.Hint(), "Reload File");

    // The tab order runs through the fields, then the buttons, then the File box.
    const HWND order[] = {
        Main().linkerField.Handle(),       Main().subsystemField.Handle(),  Main().entryPointField.Handle(),
        Main().informationField.Handle(),  Main().fileOffsetField.Handle(), Main().firstBytesField.Handle(),
        Main().entrySectionField.Handle(), Main().detailsButton.Handle(),   Main().sectionsButton.Handle(),
        Main().fileField.Handle(),         Main().pluginsButton.Handle(),   Main().linkerField.Handle()};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(GetNextDlgTabItem(window, order[i], FALSE), order[i + 1]) << i;

    Reload();
    for (const auto& field : ResultFields()) EXPECT_EQ(field, "");
}

TEST_F(MainWindowTest, ViewersBeforeAnyAnalysis) {
    std::vector<std::string> values;
    WithWindow(
        "TDetailsForm", [] { SendMessageA(Main().detailsButton.Handle(), BM_CLICK, 0, 0); },
        [&](HWND window) {
            for (auto* field : Program().details.Fields()) values.push_back(field->Text());
            PostMessageA(Program().details.closeButton.Handle(), BM_CLICK, 0, 0);
            (void)window;
        });
    EXPECT_EQ(values, std::vector<std::string>(26, "00000000"));

    std::string label;
    int rows = -1;
    std::string heading;
    WithWindow(
        "TSectForm", [] { SendMessageA(Main().sectionsButton.Handle(), BM_CLICK, 0, 0); },
        [&](HWND) {
            label = Program().sections.countLabel.Text();
            rows = Program().sections.sectionGrid.RowCount();
            heading = Program().sections.sectionGrid.Heading(1);
            PostMessageA(Program().sections.closeButton.Handle(), BM_CLICK, 0, 0);
        });
    EXPECT_EQ(label, "Number of sections: 0");
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(heading, "V. Offset");
}

TEST_F(MainWindowTest, FileDialogPicksCancelsAndRefusesNonImages) {
    auto pe = TinyPe{.entryPoint = 0x1000, .sections = {kText, kData}};
    pe.patches.push_back({0x400, {0x60, 0xE8, 0x00, 0x00}});
    const auto image = dir.Write("Long Folder Name\\Another long one\\Some Program.exe", pe.Build());
    dir.Write("Signs.txt", "[Sample=60E8]\n");

    PickFile(image);
    const auto shortPath = ShortPathName(image);
    EXPECT_NE(shortPath, image);
    EXPECT_EQ(Main().fileField.Text(), shortPath);
    EXPECT_EQ(ResultFields(),
              (std::vector<std::string>{"00001000", ".text", "00000400", "60E80000", "6.0", "Win32 GUI", "Sample"}));

    // Cancelling re-analyses the file already there.
    Main().entryPointField.SetText("stale");
    PickFile("");
    EXPECT_EQ(Main().entryPointField.Text(), "00001000");

    // A file that is no image keeps the previous one, which is analysed again.
    Main().entryPointField.SetText("stale");
    PickFile(dir.Write("notes.exe", "just some text"));
    EXPECT_EQ(Main().fileField.Text(), shortPath);
    EXPECT_EQ(Main().entryPointField.Text(), "00001000");
}

TEST_F(MainWindowTest, ProbeErrorShowsTheErrorBoxAndSkipsTheReload) {
    const auto image = dir.Write("image.exe", TinyPe{.sections = {kText}}.Build());
    Main().fileField.SetText(image);
    Main().entryPointField.SetText("stale");
    const auto tiny = dir.Write("tiny.exe", "M");
    std::string caption;
    const auto message = ErrorBoxFrom(
        [&] {
            WithWindow(
                "#32770", [] { Click(Main().browseButton.Handle()); },
                [&](HWND dialog) {
                    SetDlgItemTextA(dialog, 1148, tiny.c_str());
                    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                });
        },
        &caption);
    FlushMessages();
    EXPECT_EQ(message, "Read beyond end of file.");
    EXPECT_EQ(caption, "Quarnel");
    EXPECT_EQ(Main().fileField.Text(), image);
    EXPECT_EQ(Main().entryPointField.Text(), "stale");
}

// Covers the three ways out of RunGuarded: an error ends in a box and status 1, a quit gives its
// own code without a box, and a normal return passes its value through. The box text gains a full
// stop: "Start-up failed" is shown as "Start-up failed."
TEST_F(MainWindowTest, ProgramGuardShowsErrorsAndGivesAnExitStatus) {
    struct Case {
        const char* what;
        std::function<int()> program;
        const char* box;
    } cases[] = {
        {"an error", []() -> int { throw std::runtime_error("Start-up failed"); }, "Start-up failed."},
        {"anything else thrown", []() -> int { throw 42; }, "Unknown error."},
    };
    for (const auto& c : cases) {
        // Neither 0 nor 1, so a status that was never assigned cannot pass for a result.
        int status = -1;
        EXPECT_EQ(ErrorBoxFrom([&] { status = RunGuarded(c.program); }), c.box) << c.what;
        EXPECT_EQ(status, 1) << c.what;
    }

    // The quit a pump raised is no error: no box, and the quit message's exit code.
    int status = -1;
    // No box is expected here, so the wait is limited to one second. If one did appear, the
    // callback would dismiss it, and the test would fail instead of hanging.
    bool boxShown = false;
    WithWindow(
        "#32770", [&] { status = RunGuarded([]() -> int { throw forms::Quitting{3}; }); },
        [&](HWND box) {
            boxShown = true;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        },
        "Quarnel", std::chrono::seconds(1));
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(RunGuarded([] { return 0; }), 0);
}

// A timer that keeps firing while the scan runs: each tick handled while the Information
// field is still empty was handled in the middle of the analysis.
struct ResponsivenessProbe {
    static inline int ticksDuringScan = 0;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (Main().informationField.Text().empty()) ++ticksDuringScan;
    }
};

TEST_F(MainWindowTest, StaysResponsiveDuringALongScan) {
    std::string signs;
    for (int i = 0; i < 20000; ++i) signs += "[Nope" + std::to_string(i) + "=61]\r\n";
    dir.Write("Signs.txt", signs);
    const auto image = dir.Write("image.exe", TinyPe{.sections = {kText}}.Build());
    Main().fileField.SetText(image);
    Main().informationField.SetText("");

    const UINT_PTR timer = SetTimer(nullptr, 0, 10, &ResponsivenessProbe::Tick);
    Reload();
    KillTimer(nullptr, timer);
    EXPECT_EQ(Main().informationField.Text(), "Unknown");
    EXPECT_GE(ResponsivenessProbe::ticksDuringScan, 3);
}

void Analyse(const std::string& path) {
    Main().fileField.SetText(path);
    Reload();
}

// The texts of the details window's 26 fields, read while it is open.
std::vector<std::string> DetailsShown() {
    std::vector<std::string> values;
    WithWindow(
        "TDetailsForm", [] { SendMessageA(Main().detailsButton.Handle(), BM_CLICK, 0, 0); },
        [&](HWND) {
            for (auto* field : Program().details.Fields()) values.push_back(field->Text());
            PostMessageA(Program().details.closeButton.Handle(), BM_CLICK, 0, 0);
        });
    return values;
}

std::vector<std::vector<std::string>> SectionsShown(std::string* label = nullptr) {
    std::vector<std::vector<std::string>> rows;
    WithWindow(
        "TSectForm", [] { SendMessageA(Main().sectionsButton.Handle(), BM_CLICK, 0, 0); },
        [&](HWND) {
            auto& grid = Program().sections.sectionGrid;
            for (int row = 0; row < grid.RowCount(); ++row) {
                rows.emplace_back();
                for (int column = 0; column < 6; ++column) rows.back().push_back(grid.Cell(row, column));
            }
            if (label) *label = Program().sections.countLabel.Text();
            PostMessageA(Program().sections.closeButton.Handle(), BM_CLICK, 0, 0);
        });
    return rows;
}

TEST_F(MainWindowTest, SectionViewerShowsTheLastImagesTable) {
    // The last name fills all eight bytes of the header's name field, which leaves no room for a
    // terminating zero; reading must stop at eight characters. That entry also sets its own flags,
    // 0x42000040.
    const TinySection five[] = {kText,
                                kData,
                                {".rdata", 0x3000, 0x80, 0x800, 0x200},
                                {".rsrc", 0x4000, 0x10, 0xA00, 0x200},
                                {"12345678", 0x5000, 0x10, 0xC00, 0x200, 0x42000040}};
    Analyse(dir.Write("five.exe", TinyPe{.sections = {std::begin(five), std::end(five)}}.Build()));
    std::string label;
    const auto fiveRows = SectionsShown(&label);
    EXPECT_EQ(label, "Number of sections: 5");
    ASSERT_EQ(fiveRows.size(), 5u);
    EXPECT_EQ(fiveRows[4],
              (std::vector<std::string>{"12345678", "00005000", "00000010", "00000C00", "00000200", "42000040"}));

    // Fewer sections than before: rows four and five of the previous file have to disappear.
    Analyse(dir.Write("three.exe", TinyPe{.sections = {kText, kData, five[2]}}.Build()));
    EXPECT_EQ(SectionsShown(&label).size(), 3u);
    EXPECT_EQ(label, "Number of sections: 3");

    Analyse(dir.Write("none.exe", TinyPe{}.Build()));
    EXPECT_TRUE(SectionsShown(&label).empty());
    EXPECT_EQ(label, "Number of sections: 0");

    // A file without the PE signature leaves the table as it was.
    Analyse(dir.Write("three.exe", TinyPe{.sections = {kText, kData, five[2]}}.Build()));
    // The bytes after "MZ" are zero, so e_lfanew is 0 and the header is looked for at offset 0,
    // where "MZ" stands instead of "PE". The three rows expected below come from the file analysed
    // just before.
    auto dos = std::vector<std::uint8_t>(0x200, 0);
    dos[0] = 'M';
    dos[1] = 'Z';
    Analyse(dir.Write("dos.exe", dos));
    EXPECT_EQ(SectionsShown(&label).size(), 3u);
}

// Entries are checked by their place in Fields(): 0 is the entry point, 1 the image base, 7 the
// magic, 17 and 22 the address and size of the import directory, 19 and 24 those of the TLS
// directory.
TEST_F(MainWindowTest, DetailsShowTheHeaderValues) {
    auto pe32 = TinyPe{.entryPoint = 0x1234, .sections = {kText}};
    // The PE header starts at 0x80. Its signature takes 4 bytes and the file header 20, and
    // ImageBase lies 28 bytes into the optional header: 4 + 20 + 28 = 52. The data directories
    // begin 96 bytes in, hence 120, and the import entry is the second one, 8 bytes further.
    pe32.patches.push_back({0x80 + 52, {0x00, 0x00, 0x40, 0x00}});                // ImageBase 0x400000
    pe32.patches.push_back({0x80 + 120 + 8, {0x00, 0x20, 0, 0, 0x28, 0, 0, 0}});  // import directory
    Analyse(dir.Write("pe32.exe", pe32.Build()));
    const auto v32 = DetailsShown();
    ASSERT_EQ(v32.size(), 26u);
    EXPECT_EQ(v32[0], "00001234");
    EXPECT_EQ(v32[1], "00400000");
    EXPECT_EQ(v32[7], "0000010B");
    EXPECT_EQ(v32[17], "00002000");
    EXPECT_EQ(v32[22], "00000028");
    EXPECT_EQ(v32[19], "00000000");  // no TLS directory
    EXPECT_EQ(v32[24], "00000000");

    auto pe64 = TinyPe{.magic = 0x20B, .sizeOfOptionalHeader = 240, .sections = {kText}};
    // In PE32+ ImageBase is eight bytes wide and starts 24 bytes into the optional header: 4 + 20
    // + 24 = 48. The details show it with 16 digits instead of 8.
    pe64.patches.push_back({0x80 + 48, {0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00}});  // ImageBase 0x140000000
    Analyse(dir.Write("pe64.exe", pe64.Build()));
    const auto v64 = DetailsShown();
    EXPECT_EQ(v64[1], "0000000140000000");
    EXPECT_EQ(v64[4], "");
    EXPECT_EQ(v64[7], "0000020B");

    // "MZ" without a PE signature: the bytes at e_lfanew, read through the same layout.
    std::vector<std::uint8_t> dos(0x200, 0x11);
    dos[0] = 'M';
    dos[1] = 'Z';
    // Offset 60 holds e_lfanew. Pointing it at 0x40 puts the header among the 0x11 filler bytes,
    // so a 32-bit field reads 11111111, and the 16-bit magic reads 1111 and is padded to eight
    // digits.
    core::testing::Put32(dos, 60, 0x40);
    Analyse(dir.Write("dos.exe", dos));
    const auto vDos = DetailsShown();
    EXPECT_EQ(vDos[0], "11111111");
    EXPECT_EQ(vDos[7], "00001111");
}

TEST_F(MainWindowTest, EnterAndEscapeDoNotCloseTheViewers) {
    for (const char* windowClass : {"TSectForm", "TDetailsForm"}) {
        const HWND opener =
            std::string(windowClass) == "TSectForm" ? Main().sectionsButton.Handle() : Main().detailsButton.Handle();
        forms::Button& close =
            std::string(windowClass) == "TSectForm" ? Program().sections.closeButton : Program().details.closeButton;
        bool stillOpen = false;
        WithWindow(
            windowClass, [&] { SendMessageA(opener, BM_CLICK, 0, 0); },
            [&](HWND window) {
                GUITHREADINFO ui{sizeof ui};
                GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &ui);
                const HWND focused = ui.hwndFocus ? ui.hwndFocus : window;
                for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) PostMessageA(focused, WM_KEYDOWN, key, 0);
                Sleep(300);
                stillOpen = IsWindowVisible(window);
                PostMessageA(close.Handle(), BM_CLICK, 0, 0);
            });
        EXPECT_TRUE(stillOpen) << windowClass;
        EXPECT_FALSE(IsWindowVisible(close.Handle())) << windowClass;
    }
}

// Sends the message instead of posting it, so the drop has been handled when this returns and
// MEdit1 can be read at once. The handler releases the drop handle; the caller must not.
void Drop(const std::vector<std::string>& files) {
    SendMessageA(Main().Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(testing_win::MakeDrop(files)), 0);
}

TEST_F(MainWindowTest, DroppedFilesAndShortcuts) {
    const auto first = dir.Write("First Long Name.exe", TinyPe{}.Build());
    const auto second = dir.Write("second.exe", TinyPe{}.Build());
    const auto target = dir.Write("Target Long Name.exe", TinyPe{}.Build());
    SaveShortcut(target, dir / "target.lnk");

    Main().fileField.SetText("");
    Drop({first, second});
    EXPECT_EQ(Main().fileField.Text(), ShortPathName(first));

    Drop({dir / "target.lnk"});
    EXPECT_EQ(Main().fileField.Text(), ShortPathName(target));

    // No message for a file that is simply not an image; the handler returns at once.
    Drop({dir.Write("readme.txt", "hello")});
    EXPECT_EQ(Main().fileField.Text(), ShortPathName(target));
    Main().entryPointField.SetText("untouched");
    EXPECT_EQ(Main().entryPointField.Text(), "untouched");  // a drop never starts an analysis

    struct Case {
        std::string path;
        const char* message;
    } errors[] = {
        {dir.Write("empty.exe", ""), "Read beyond end of file."},
        {dir.Write("one.exe", "M"), "Read beyond end of file."},
        {dir.path(), "File access denied."},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(ErrorBoxFrom([&] { Drop({c.path}); }), c.message) << c.path;
        EXPECT_EQ(Main().fileField.Text(), ShortPathName(target));
    }
}

TEST_F(MainWindowTest, DropIsReleasedOnEveryPath) {
    const HDROP good = testing_win::MakeDrop({dir.Write("a.exe", TinyPe{}.Build())});
    SendMessageA(Main().Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(good), 0);
    // GlobalFlags answers GMEM_INVALID_HANDLE for a memory handle that has been freed, which shows
    // that the handler released the drop.
    EXPECT_EQ(GlobalFlags(good), GMEM_INVALID_HANDLE);
    // The one-byte file makes the handler fail with an error box, and the drop must be freed on
    // that path as well.
    const HDROP failing = testing_win::MakeDrop({dir.Write("b.exe", "M")});
    ErrorBoxFrom([&] { SendMessageA(Main().Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(failing), 0); });
    EXPECT_EQ(GlobalFlags(failing), GMEM_INVALID_HANDLE);
}

TEST_F(MainWindowTest, SnapsToTheWorkAreaEdges) {
    const HWND window = Main().Handle();
    RECT area;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Asks for a position and returns the one the window really got. MoveWindow makes Windows send
    // WM_WINDOWPOSCHANGING first, and there the form may change the coordinates.
    const auto placedAt = [&](int x, int y, int w, int h) {
        MoveWindow(window, x, y, w, h, TRUE);
        RECT now;
        GetWindowRect(window, &now);
        return std::pair{now.left, now.top};
    };
    // The snapping distance is 10 pixels inclusive: a gap of 10 closes, a gap of 11 stays. The
    // right edge follows the same rule, measured from the window's right side.
    EXPECT_EQ(placedAt(area.left + 10, 200, width, height), std::pair(area.left, 200L));
    EXPECT_EQ(placedAt(area.left + 11, 200, width, height), std::pair(area.left + 11L, 200L));
    EXPECT_EQ(placedAt(200, area.top + 10, width, height), std::pair(200L, area.top));
    EXPECT_EQ(placedAt(area.right - width - 10, 200, width, height), std::pair(area.right - width, 200L));
    EXPECT_EQ(placedAt(area.right - width - 11, 200, width, height), std::pair(area.right - width - 11L, 200L));
    // Beyond an edge the distance does not matter; the window is brought back to the edge from any
    // depth.
    EXPECT_EQ(placedAt(-50, -50, width, height), std::pair(area.left, area.top));
    EXPECT_EQ(placedAt(5000, 5000, width, height), std::pair(area.right - width, area.bottom - height));
    // A window 100 pixels too large cannot meet both edges. The right and bottom ones win, so its
    // origin ends up 100 pixels to the left of and above the work area.
    const int wider = area.right - area.left + 100;
    const int taller = area.bottom - area.top + 100;
    EXPECT_EQ(placedAt(0, 0, wider, taller), std::pair(area.right - wider, area.bottom - taller));

    // A move that keeps the size is judged by the window's real size, not by a zero one.
    placedAt(300, 300, width, height);
    // The right side comes to rest 5 pixels from the edge, so it snaps. Counted with the width of
    // 0 passed here, the gap would be width + 5 and the window would stay put.
    SetWindowPos(window, nullptr, area.right - width - 5, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, area.right - width);

    // A work area that does not start at 0, 0.
    const RECT custom{100, 50, area.right, area.bottom};
    // This alters the work area of the whole desktop, so the old one is put back below. The checks
    // in between are EXPECTs, which do not leave the test on failure, so the restoring call is
    // still reached.
    SystemParametersInfoA(SPI_SETWORKAREA, 0, const_cast<RECT*>(&custom), 0);
    EXPECT_EQ(placedAt(105, 300, width, height), std::pair(100L, 300L));
    EXPECT_EQ(placedAt(20, 20, width, height), std::pair(100L, 50L));
    SystemParametersInfoA(SPI_SETWORKAREA, 0, &area, 0);
    placedAt(200, 200, width, height);

    // Minimised, the window parks where the system puts it (off-screen on Windows), not in
    // the work area.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    // The message is sent by hand with a parking position. Snapping would pull -32000 back to the
    // work area's edge, so unchanged coordinates show that it is off while the window is
    // minimised.
    WINDOWPOS parked{window, nullptr, -32000, -32000, 160, 24, SWP_NOZORDER | SWP_NOACTIVATE};
    SendMessageA(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&parked));
    EXPECT_EQ(parked.x, -32000);
    EXPECT_EQ(parked.y, -32000);
    ShowWindow(window, SW_RESTORE);
    GetWindowRect(window, &frame);
    // The place set before minimising comes back, so parking did not overwrite it.
    EXPECT_EQ(frame.left, 200);
}

// The command line's window texts (--json=texts) are what the windows show for the same file.
// Last in the file: it leaves the windows showing an analysis.
TEST_F(MainWindowTest, TheCommandLineWindowTextsAreTheWindowsTexts) {
    std::ofstream(SignsPath, std::ios::binary) << "[Pusher=60]\n[Anything=]\n";
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"two.exe", TinyPe{.entryPoint = 0x1010,
                           .linkerMajor = 2,
                           .linkerMinor = 25,
                           .sections = {kText, kData},
                           .patches = {{0x410, {0x60, 0xBE}}},
                           .minimumSize = 0x800}
                        .Build()},
        {"outside.exe", TinyPe{.entryPoint = 0x10, .sections = {kText}}.Build()},
        {"pe64.exe",
         TinyPe{.subsystem = 3, .magic = core::kMagicPe32Plus, .sizeOfOptionalHeader = 240, .sections = {kData}}
             .Build()},
        {"mzonly.exe", {'M', 'Z', 0x90, 0x00, 0x03}},
    };
    const auto field = [](core::ResultField f) -> forms::Edit& {
        auto& m = Main();
        switch (f) {
        case core::ResultField::Entrypoint: return m.entryPointField;
        case core::ResultField::EpSection: return m.entrySectionField;
        case core::ResultField::FileOffset: return m.fileOffsetField;
        case core::ResultField::FirstBytes: return m.firstBytesField;
        case core::ResultField::LinkerInfo: return m.linkerField;
        case core::ResultField::Subsystem: return m.subsystemField;
        case core::ResultField::Information: break;
        }
        return m.informationField;
    };
    const auto signs = record::SignatureSet::Read(SignsPath);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir.Write(name, bytes);
        Main().fileField.SetText(path);
        Reload();

        const auto report = record::AnalyzePath(record::NameFromText(path), signs, true);
        ASSERT_TRUE(report.texts);
        ASSERT_FALSE(report.texts->fields.empty());
        for (const auto& [f, text] : report.texts->fields) EXPECT_EQ(field(f).Text(), text) << static_cast<int>(f);
        if (report.texts->sectionsLabel) {
            EXPECT_EQ(WindowText(TheSectionsWindow->countLabel.Handle()), *report.texts->sectionsLabel);
        }
        if (report.texts->sections) {
            const auto& rows = *report.texts->sections;
            ASSERT_EQ(TheSectionsWindow->sectionGrid.RowCount(), static_cast<int>(rows.size()));
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t c = 0; c < rows[r].size(); ++c)
                    EXPECT_EQ(TheSectionsWindow->sectionGrid.Cell(static_cast<int>(r), static_cast<int>(c)),
                              rows[r][c]);
        }
    }
}

}  // namespace
