// Opens the program's windows on a file, for screenshots: analyses the file, opens the window
// named on the command line and prints its screen rectangle as "WxH+X+Y".
//   showcase FILE main|sections|details
#include <cstdio>
#include <cstring>

#include "Quarnel.h"
#include "UtilsUnit.h"
#include "forms/Application.h"

namespace {

HWND shownWindow = nullptr;

void CALLBACK ReportRectangle(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    RECT frame;
    GetWindowRect(shownWindow, &frame);
    std::printf("%ldx%ld+%ld+%ld\n", frame.right - frame.left, frame.bottom - frame.top, frame.left, frame.top);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: showcase FILE main|sections|details\n");
        return 2;
    }
    static QuarnelWindows windows;
    StartUp(windows);
    windows.main.Show();
    windows.main.MEdit1.SetText(ShortPathName(ExpandFileName(argv[1])));
    windows.main.Button5Click();

    shownWindow = windows.main.Handle();
    if (std::strcmp(argv[2], "sections") == 0) {
        shownWindow = windows.sections.Handle();
        PostMessageA(windows.main.Button2.Handle(), BM_CLICK, 0, 0);
    } else if (std::strcmp(argv[2], "details") == 0) {
        shownWindow = windows.details.Handle();
        PostMessageA(windows.main.Button3.Handle(), BM_CLICK, 0, 0);
    }
    SetTimer(nullptr, 0, 1000, &ReportRectangle);
    return forms::Application.Run();
}
