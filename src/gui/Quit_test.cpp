// Closing the main window while an analysis runs ends the program as closing it when idle
// does. A program of its own: the main window does not come back once it is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gui/App.h"
#include "forms/Application.h"
#include "wintest/GuiTesting.h"
#include "core/testing/TinyPe.h"
#include "wintest/WinTesting.h"

namespace {

using core::testing::kText;
using core::testing::TinyPe;
using testing_win::TempDir;

// A timer that fires while the scan pumps. The first tick that finds the scan under way (the
// entry point shown, the Information field still empty) closes the main window as the user
// does; a tick after that means the scan went on pumping after the window was gone.
struct CloseDuringScan {
    static inline MainWindow* main = nullptr;
    static inline bool closed = false;
    static inline int ticksAfterClose = 0;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (closed) {
            ++ticksAfterClose;
        } else if (!main->entryPointField.Text().empty() && main->informationField.Text().empty()) {
            PostMessageA(main->Handle(), WM_CLOSE, 0, 0);
            closed = true;
        }
    }
};

int VisibleWindowsOfThisThread() {
    int visible = 0;
    forms::ForEachThreadWindow([&](HWND window) { visible += IsWindowVisible(window) ? 1 : 0; });
    return visible;
}

TEST(Quitting, ClosingTheMainWindowDuringAScanEndsTheProgram) {
    TempDir dir;
    // Seconds of scanning under Wine.
    std::string signs;
    for (int i = 0; i < 200000; ++i) signs += "[Nope" + std::to_string(i) + "=61]\r\n";
    dir.Write("Signs.txt", signs);
    const auto image = dir.Write("image.exe", TinyPe{.sections = {kText}}.Build());

    auto* windows = new QuarnelWindows;  // lives as long as the process, as in the program
    StartUp(*windows);
    SignsPath = dir / "Signs.txt";
    windows->main.fileField.SetText(image);
    const HWND mainWindow = windows->main.Handle();
    CloseDuringScan::main = &windows->main;
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, &CloseDuringScan::Tick);
    // The user clicks "R" once the message loop runs.
    PostMessageA(windows->main.reloadButton.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageA(windows->main.reloadButton.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));

    // Should the loop not end, this ends it, so that the test fails instead of hanging.
    std::atomic<bool> ended = false;
    std::atomic<bool> rescued = false;
    std::thread watchdog([&, thread = GetCurrentThreadId()] {
        const auto deadline = std::chrono::steady_clock::now() + testing_win::Patience(std::chrono::seconds(60));
        while (!ended) {
            if (std::chrono::steady_clock::now() > deadline) {
                rescued = true;
                PostThreadMessageA(thread, WM_QUIT, 99, 0);
            }
            Sleep(100);
        }
    });
    const int exitCode = RunGuarded([] { return forms::Application.Run(); });
    ended = true;
    watchdog.join();
    KillTimer(nullptr, timer);

    EXPECT_TRUE(CloseDuringScan::closed) << "the scan never got under way";
    EXPECT_FALSE(rescued) << "the message loop did not end";
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(CloseDuringScan::ticksAfterClose, 0) << "the scan went on after the window closed";
    EXPECT_FALSE(IsWindow(mainWindow));
    EXPECT_EQ(VisibleWindowsOfThisThread(), 0);
}

}  // namespace
