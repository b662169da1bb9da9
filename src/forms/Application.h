#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "platform/Scoped.h"

namespace forms {

class Form;

// Raised by a message pump that took the quit message, after posting it again for the main
// loop: whatever runs inside the pump (an analysis, a scan) ends there, as it would on an
// error, and the main loop then ends the program. It is no error: the error box ignores it.
struct Quitting {
    int exitCode = 0;
};

// The application object: title, the hidden window that owns every form, the message loop
// and the error box every handler's exception ends in.
class App {
public:
    // COM for this thread (single-threaded apartment), common controls, the shared font and
    // the hidden application window.
    void Initialize();
    ~App();

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    HWND Handle() const { return handle_; }
    HFONT Font() const { return font_.get(); }

    // The form whose closing ends the program.
    Form* MainForm() const { return mainForm_; }
    void SetMainForm(Form* form) { mainForm_ = form; }
    // Shows the main form and runs the message loop until it is destroyed.
    int Run();
    // Handles one message the way the main loop does, with keyboard navigation in forms.
    void Dispatch(MSG& msg);

    // Shows the error box for the exception in flight or stored, unless it is Quitting;
    // never throws.
    void HandleException(std::exception_ptr error) noexcept;
    void ShowError(const std::string& message) noexcept;

private:
    HWND handle_ = nullptr;
    ScopedFont font_;
    Form* mainForm_ = nullptr;
    std::string title_;
    bool comInitialized_ = false;
};

extern App Application;

// The program's icon: its id in Quarnel.rc.
inline constexpr WORD kApplicationIcon = 1;
// The icon's 16-pixel image, for captions and the taskbar.
HICON SmallApplicationIcon();

// The error box's text: a full stop is appended when the last character sorts after '.'.
std::string ErrorBoxText(const std::string& message);

// Puts UTF-8 text on the clipboard as the system's text (lines ended by CR LF); false when the
// clipboard could not be had.
bool CopyToClipboard(HWND owner, const std::string& utf8);

// Calls `visit` for each top-level window of the calling thread. What `visit` throws ends the
// enumeration and is raised again here, once user32's enumeration has returned: an exception
// must never unwind through user32's frames.
void ForEachThreadWindow(const std::function<void(HWND)>& visit);

}  // namespace forms
