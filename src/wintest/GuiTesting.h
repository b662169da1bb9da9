#pragma once

// Driving real windows from a test: a watcher thread waits for a window the UI thread is
// about to block on (a modal form, the file dialog, a message box) and acts on it, while
// the test's own thread runs the code that opens it.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace testing_win {

// How long a test waits for something the program does, times QUARNEL_TEST_WAIT_SCALE (a whole
// number, 1 when unset): in an emulated PC a dialog can take minutes to show instead of moments.
// Waits for something that must not happen grow too, so that they still prove it did not.
inline std::chrono::milliseconds Patience(std::chrono::milliseconds wait) {
    const char* scale = std::getenv("QUARNEL_TEST_WAIT_SCALE");
    const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return factor > 1 ? wait * factor : wait;
}

// The first visible top-level window of this process with the given class (and caption, if
// not empty), waiting up to `timeout` for it. Null if none came.
inline HWND WaitForWindow(const std::string& windowClass, const std::string& caption = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct Search {
        std::string windowClass, caption;
        HWND found = nullptr;
    } search{windowClass, caption};
    const auto deadline = std::chrono::steady_clock::now() + Patience(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        EnumWindows(
            [](HWND window, LPARAM data) WINAPI -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                char name[256] = {};
                char text[256] = {};
                GetClassNameA(window, name, sizeof name);
                GetWindowTextA(window, text, sizeof text);
                if (process == GetCurrentProcessId() && IsWindowVisible(window) && s.windowClass == name &&
                    (s.caption.empty() || s.caption == text)) {
                    s.found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// Runs `open` on this thread; meanwhile, once a window of `windowClass` shows, runs `act` on
// it from a watcher thread. `act` must close the window so that `open` can return.
inline void WithWindow(const std::string& windowClass, const std::function<void()>& open,
                       const std::function<void(HWND)>& act, const std::string& caption = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::atomic<bool> done = false;
    std::thread watcher([&] {
        if (const HWND window = WaitForWindow(windowClass, caption, timeout)) act(window);
        done = true;
    });
    open();
    // The watcher's questions to our windows (their captions, say) are answered by this
    // thread: keep handling messages until it is finished.
    while (!done) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    watcher.join();
}

inline std::string WindowText(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A mouse click on a control, as the user makes it (speed buttons only react to the mouse).
inline void Click(HWND control) {
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

}  // namespace testing_win

#include <shlobj.h>

#include <cstring>
#include <vector>

namespace testing_win {

// A drop of ANSI file names, built the way the Shell builds it; the receiver frees it.
inline HDROP MakeDrop(const std::vector<std::string>& files) {
    std::size_t bytes = sizeof(DROPFILES) + 1;  // the list ends with an extra zero
    for (const auto& file : files) bytes += file.size() + 1;
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    char* at = reinterpret_cast<char*>(drop + 1);
    for (const auto& file : files) {
        std::memcpy(at, file.c_str(), file.size() + 1);
        at += file.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace testing_win
