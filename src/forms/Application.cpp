#include "Application.h"

#include <commctrl.h>
#include <objbase.h>

#include "Form.h"

namespace forms {

App Application;

namespace {

constexpr char kApplicationClass[] = "QuarnelApplication";

}  // namespace

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void App::Initialize() {
    comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The forms ask for the OEM "Terminal" face at 11 pixels character height.
    font_ = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, OEM_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Terminal");

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    windowClass.lpszClassName = kApplicationClass;
    RegisterClassExA(&windowClass);
    // Never shown: it owns the forms and is the window plug-ins are handed.
    handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
}

App::~App() {
    if (handle_) DestroyWindow(handle_);
    if (font_) DeleteObject(font_);
    if (comInitialized_) CoUninitialize();
}

void App::SetTitle(const std::string& title) {
    title_ = title;
    if (handle_) SetWindowTextA(handle_, title_.c_str());
}

void App::Dispatch(MSG& msg) {
    const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && Form::FromHandle(root) && IsDialogMessageA(root, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

int App::Run() {
    if (mainForm_) mainForm_->Show();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
    return static_cast<int>(msg.wParam);
}

void App::ProcessMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the main loop must still see it
            return;
        }
        Dispatch(msg);
    }
}

void App::HandleException(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const Quitting&) {
        // The program is ending; the main loop still holds the quit message.
    } catch (const std::exception& e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unknown error");
    }
}

void ForEachThreadWindow(const std::function<void(HWND)>& visit) {
    struct Enumeration {
        const std::function<void(HWND)>& visit;
        std::exception_ptr error;
    } enumeration{visit, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) WINAPI -> BOOL {
            auto& state = *reinterpret_cast<Enumeration*>(data);
            try {
                state.visit(window);
                return TRUE;
            } catch (...) {
                state.error = std::current_exception();
                return FALSE;
            }
        },
        reinterpret_cast<LPARAM>(&enumeration));
    if (enumeration.error) std::rethrow_exception(enumeration.error);
}

void App::ShowError(const std::string& message) noexcept {
    HWND owner = GetActiveWindow();
    if (!owner) owner = handle_;
    MessageBoxA(owner, ErrorBoxText(message).c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
}

}  // namespace forms
