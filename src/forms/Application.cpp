#include "forms/Application.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <iterator>

#include "forms/Controls.h"
#include "forms/Form.h"
#include "platform/Scoped.h"

namespace forms {

App Application;

namespace {

constexpr char kApplicationClass[] = "QuarnelApplication";

// The windows are laid out for the OEM "Terminal" face at 11 pixels character height, with
// 5 pixels per character: "EP Section:" has a label of 57 pixels, and a 16-digit ImageBase
// must fit an 89-pixel field between its borders.
constexpr int kCharacterHeight = 11;
constexpr int kCellWidth = 5;

std::string FaceOf(HFONT font) {
    char face[LF_FACESIZE] = {};
    const ScopedGetDC screen(nullptr);
    const ScopedSelectObject selected(screen.get(), font);
    GetTextFaceA(screen.get(), sizeof face, face);
    return face;
}

// The widest advance among the printable ASCII characters.
int WidestCharacter(HFONT font) {
    INT widths[0x7F - 0x20] = {};
    const ScopedGetDC screen(nullptr);
    const ScopedSelectObject selected(screen.get(), font);
    GetCharWidth32A(screen.get(), 0x20, 0x7E, widths);
    return *std::max_element(std::begin(widths), std::end(widths));
}

HFONT CreateFixedPitchFont(int height, int width, BYTE charset, const char* face) {
    return CreateFontA(-height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, face);
}

// The font of every form and control: "Terminal" in the OEM character set at 11 pixels
// character height where the system has that face.
ScopedFont CreateFormsFont() {
    ScopedFont terminal(CreateFixedPitchFont(kCharacterHeight, 0, OEM_CHARSET, "Terminal"));
    if (lstrcmpiA(FaceOf(terminal.get()).c_str(), "Terminal") == 0) return terminal;
    // Without it (Wine has none) a fixed-pitch face stands in, as tall as Terminal and narrowed
    // to its cells. Left to itself the mapper hands out a face 7 pixels wide, and labels and
    // values run into the controls beside them.
    ScopedFont font;
    for (const char* face : {"DejaVu Sans Mono", "Liberation Mono", "Courier New", ""}) {
        font.Reset(CreateFixedPitchFont(kCharacterHeight, kCellWidth, DEFAULT_CHARSET, face));
        if (*face && lstrcmpiA(FaceOf(font.get()).c_str(), face) != 0) continue;  // not installed
        if (WidestCharacter(font.get()) <= kCellWidth) break;
    }
    return font;  // the last one tried, when none fits the cells
}

}  // namespace

HICON SmallApplicationIcon() {
    // The icon's own small image; the one LoadIcon gives is the large one, shrunk.
    return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kApplicationIcon), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void App::Initialize() {
    comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    font_ = CreateFormsFont();

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kApplicationIcon));
    windowClass.hIconSm = SmallApplicationIcon();
    windowClass.lpszClassName = kApplicationClass;
    RegisterClassExA(&windowClass);
    // Never shown: it owns the forms and is the window plug-ins are handed.
    handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
}

App::~App() {
    if (handle_) DestroyWindow(handle_);
    if (comInitialized_) CoUninitialize();
}

void App::SetTitle(const std::string& title) {
    title_ = title;
    if (handle_) SetWindowTextA(handle_, title_.c_str());
}

void App::Dispatch(MSG& msg) {
    const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (auto* form = Form::FromHandle(root)) {
        if (form->TranslateShortcut(msg) || IsDialogMessageA(root, &msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

int App::Run() {
    if (mainForm_) mainForm_->Show();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
    return static_cast<int>(msg.wParam);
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

bool CopyToClipboard(HWND owner, const std::string& utf8) {
    std::string lines;
    lines.reserve(utf8.size() + utf8.size() / 16);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) lines += '\r';
        lines += utf8[i];
    }
    const auto wide = WideText(lines);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) return false;
    auto* text = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy(wide.begin(), wide.end(), text);
    text[wide.size()] = L'\0';
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    // The clipboard owns the memory once it took it.
    const bool taken = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!taken) GlobalFree(memory);
    return taken;
}

void App::ShowError(const std::string& message) noexcept {
    HWND owner = GetActiveWindow();
    if (!owner) owner = handle_;
    MessageBoxA(owner, ErrorBoxText(message).c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
}

}  // namespace forms
