// Opens the program's windows on a file, for screenshots: analyses the file, opens the window
// named on the command line and prints the screen rectangle to capture as "WxH+X+Y".
//   showcase FILE main|sections|details|plugins|reportN
// "plugins" pops up the plug-ins menu under the "Plugins Subsystem" button; the rectangle
// then takes in the menu as well as the main window. "report2" opens the report window on its
// third tab, once the file is read, with the page's first items opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/App.h"
#include "gui/Paths.h"
#include "forms/Application.h"

namespace {

HWND shownWindow = nullptr;
int reportTab = -1;
ReportWindow* report = nullptr;

BOOL CALLBACK WidenToMenu(HWND window, LPARAM frame) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && std::strcmp(name, "#32768") == 0 && IsWindowVisible(window)) {
        RECT menu;
        GetWindowRect(window, &menu);
        UnionRect(reinterpret_cast<RECT*>(frame), reinterpret_cast<RECT*>(frame), &menu);
    }
    return TRUE;
}

void CALLBACK ReportRectangle(HWND, UINT, UINT_PTR timer, DWORD) {
    if (report) {
        // The report alone in the picture: the main loop showed the main window when it began.
        ShowWindow(TheMainWindow->Handle(), SW_HIDE);
        if (report->Busy()) return;  // the next tick looks again
        if (reportTab >= 0) {
            report->pageTabs.Select(reportTab);
            reportTab = -1;
            return;
        }
    }
    KillTimer(nullptr, timer);
    RECT frame;
    GetWindowRect(shownWindow, &frame);
    EnumWindows(&WidenToMenu, reinterpret_cast<LPARAM>(&frame));
    std::printf("%ldx%ld+%ld+%ld\n", frame.right - frame.left, frame.bottom - frame.top, frame.left, frame.top);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: showcase FILE main|sections|details|plugins|reportN\n");
        return 2;
    }
    static QuarnelWindows windows;
    StartUp(windows);
    windows.main.Show();
    windows.main.fileField.SetText(ShortPathName(ExpandFileName(argv[1])));
    windows.main.Reload();

    shownWindow = windows.main.Handle();
    if (std::strcmp(argv[2], "sections") == 0) {
        shownWindow = windows.sections.Handle();
        PostMessageA(windows.main.sectionsButton.Handle(), BM_CLICK, 0, 0);
    } else if (std::strcmp(argv[2], "details") == 0) {
        shownWindow = windows.details.Handle();
        PostMessageA(windows.main.detailsButton.Handle(), BM_CLICK, 0, 0);
    } else if (std::strncmp(argv[2], "report", 6) == 0) {
        report = &windows.report;
        shownWindow = report->Handle();
        reportTab = std::atoi(argv[2] + 6);
        windows.report.ShowReport();
    } else if (std::strcmp(argv[2], "plugins") == 0) {
        // The menu opens at the mouse cursor: put it where the user's click would be.
        RECT button;
        GetWindowRect(windows.main.pluginsButton.Handle(), &button);
        SetCursorPos(button.left + (button.right - button.left) / 2, button.bottom - 6);
        PostMessageA(windows.main.pluginsButton.Handle(), BM_CLICK, 0, 0);
    }
    SetTimer(nullptr, 0, 1000, &ReportRectangle);
    return forms::Application.Run();
}
