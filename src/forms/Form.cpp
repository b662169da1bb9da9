#include "forms/Form.h"

#include <algorithm>
#include <set>

#include "forms/Application.h"
#include "forms/Controls.h"

namespace forms {

namespace {

constexpr int kFirstControlId = 100;       // clear of IDOK and IDCANCEL, which Enter and Esc send
constexpr WORD kFirstShortcutId = 0x7000;  // clear of the controls' ids

// The set remembers the names already handled, so two forms that share a class name register it
// once.
void RegisterFormClass(const std::string& name, WNDPROC proc) {
    static std::set<std::string> registered;
    if (!registered.insert(name).second) return;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kApplicationIcon));
    windowClass.hIconSm = SmallApplicationIcon();
    // A class brush may be a system colour index plus one; the one keeps index 0 from reading as
    // no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name.c_str();
    RegisterClassExA(&windowClass);
}

}  // namespace

Form::Form(std::string className, std::string caption, int clientWidth, int clientHeight, BorderStyle border)
    : className_(std::move(className)),
      caption_(std::move(caption)),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight),
      border_(border) {}

Form::~Form() {
    if (shortcutTable_) DestroyAcceleratorTable(shortcutTable_);
    if (handle_) {
        SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
}

// User data can hold anything in a foreign window. Only a window that runs our own WindowProc is
// known to keep a Form pointer there, so the procedure is compared before the cast.
Form* Form::FromHandle(HWND handle) {
    if (!handle || GetWindowLongPtrA(handle, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&Form::WindowProc))
        return nullptr;
    return reinterpret_cast<Form*>(GetWindowLongPtrA(handle, GWLP_USERDATA));
}

void Form::CreateHandle() {
    RegisterFormClass(className_, &Form::WindowProc);
    const bool tool = border_ == BorderStyle::ToolWindow;
    // No WS_CLIPCHILDREN: a group box paints only its frame and relies on the form painting
    // the background beneath it.
    DWORD style = WS_CAPTION | WS_SYSMENU | (tool ? WS_POPUP : WS_OVERLAPPED | WS_MINIMIZEBOX);
    if (border_ == BorderStyle::Sizeable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    // The main form is owned by the hidden application window, so it asks for its own taskbar button.
    const DWORD exStyle = WS_EX_CONTROLPARENT | (tool ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW);
    RECT frame{0, 0, clientWidth_, clientHeight_};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    CreateWindowExA(exStyle, className_.c_str(), caption_.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                    frame.right - frame.left, frame.bottom - frame.top, Application.Handle(), nullptr,
                    GetModuleHandleA(nullptr), this);
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Application.Font()), FALSE);
    int id = kFirstControlId;
    for (auto* control : controls_) control->CreateHandle(handle_, id++, Application.Font());
    try {
        FormCreate();
    } catch (...) {
        Application.HandleException(std::current_exception());
    }
}

// Reverses the numbering of CreateHandle: id 102 is index 2, the third control, while IDOK (1)
// gives -99 and so no control.
Control* Form::ControlById(int id) const {
    const auto index = id - kFirstControlId;
    if (index < 0 || static_cast<std::size_t>(index) >= controls_.size()) return nullptr;
    return controls_[static_cast<std::size_t>(index)];
}

// Centred in the work area, and no larger than it.
void Form::PlaceInWorkArea() {
    RECT area{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    RECT window;
    GetWindowRect(handle_, &window);
    const int width = std::min<int>(window.right - window.left, area.right - area.left);
    const int height = std::min<int>(window.bottom - window.top, area.bottom - area.top);
    SetWindowPos(handle_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Show() {
    if (!placed_ && border_ == BorderStyle::Sizeable) {
        PlaceInWorkArea();
        placed_ = true;
    }
    if (!placed_) {
        RECT window;
        GetWindowRect(handle_, &window);
        const int width = window.right - window.left;
        const int height = window.bottom - window.top;
        SetWindowPos(handle_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        placed_ = true;
    }
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    if (!lastFocus_) {
        for (auto* control : controls_) {
            if (GetWindowLongA(control->Handle(), GWL_STYLE) & WS_TABSTOP) {
                lastFocus_ = control->Handle();
                break;
            }
        }
    }
    if (lastFocus_) SetFocus(lastFocus_);
}

void Form::ShowModal() {
    // Every other enabled window of ours is disabled while this one is open.
    std::vector<HWND> disabled;
    // Windows that are already disabled, say by an outer modal form, stay out of the list, so
    // closing this form does not enable them too early.
    ForEachThreadWindow([&](HWND window) {
        if (IsWindowVisible(window) && IsWindowEnabled(window)) disabled.push_back(window);
    });
    const HWND previous = GetActiveWindow();
    for (const HWND window : disabled) EnableWindow(window, FALSE);

    modal_ = true;
    // Reset for each showing; left over from the last one, it would end the loop before the first
    // message.
    modalDone_ = false;
    Show();
    MSG msg;
    while (!modalDone_) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // WM_QUIT ends this inner loop only. It is posted again with its exit code so that the
        // loop outside sees it too.
        if (got <= 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        Application.Dispatch(msg);
    }
    modal_ = false;

    // Enable the others before hiding, so activation returns to them and not elsewhere.
    for (const HWND window : disabled) EnableWindow(window, TRUE);
    ShowWindow(handle_, SW_HIDE);
    if (previous && IsWindow(previous)) SetActiveWindow(previous);
}

void Form::Close() { SendMessageA(handle_, WM_CLOSE, 0, 0); }

void Form::AddShortcut(BYTE modifiers, WORD key, std::function<void()> run) {
    const auto id = static_cast<WORD>(kFirstShortcutId + shortcuts_.size());
    shortcuts_.push_back({ACCEL{static_cast<BYTE>(modifiers | FVIRTKEY), key, id}, std::move(run)});
    if (shortcutTable_) DestroyAcceleratorTable(shortcutTable_);
    std::vector<ACCEL> keys;
    for (const auto& shortcut : shortcuts_) keys.push_back(shortcut.key);
    shortcutTable_ = CreateAcceleratorTableA(keys.data(), static_cast<int>(keys.size()));
}

bool Form::TranslateShortcut(MSG& msg) {
    return shortcutTable_ && handle_ && TranslateAcceleratorA(handle_, shortcutTable_, &msg);
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (lp) {
            if (auto* control = ControlById(LOWORD(wp))) control->OnCommand(HIWORD(wp));
            return 0;
        }
        if (HIWORD(wp) == 1 && LOWORD(wp) >= kFirstShortcutId &&
            LOWORD(wp) - kFirstShortcutId < static_cast<int>(shortcuts_.size())) {
            // Copied: what runs may add shortcuts.
            const auto run = shortcuts_[LOWORD(wp) - kFirstShortcutId].run;
            if (run) run();
            return 0;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (auto* control = ControlById(static_cast<int>(header->idFrom));
            control && control->Handle() == header->hwndFrom)
            return control->OnNotify(*header);
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // Labels, read-only edits and group boxes stand on the form's button-face colour.
        const HDC dc = reinterpret_cast<HDC>(wp);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
        } else if (lastFocus_ && IsWindow(lastFocus_)) {
            SetFocus(lastFocus_);
            return 0;
        }
        break;
    case WM_CLOSE:
        if (modal_) {
            modalDone_ = true;
            return 0;
        }
        if (Application.MainForm() != this) {
            ShowWindow(handle_, SW_HIDE);  // secondary forms live as long as the program
            return 0;
        }
        break;  // the main form is destroyed, which ends the program
    case WM_DESTROY:
        if (Application.MainForm() == this) PostQuitMessage(0);
        break;
    }
    return DefWindowProcA(handle_, msg, wp, lp);
}

LRESULT CALLBACK Form::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* created = static_cast<Form*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        created->handle_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object is stored
    // yet.
    auto* self = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
    try {
        return self->HandleMessage(msg, wp, lp);
    } catch (...) {  // must not unwind into user32
        Application.HandleException(std::current_exception());
        return 0;
    }
}

}  // namespace forms
