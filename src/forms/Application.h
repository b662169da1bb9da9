#pragma once

#include <windows.h>

#include <exception>
#include <string>

namespace forms {

class Form;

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
    HFONT Font() const { return font_; }

    // The form whose closing ends the program.
    Form* MainForm() const { return mainForm_; }
    void SetMainForm(Form* form) { mainForm_ = form; }
    // Shows the main form and runs the message loop until it is destroyed.
    int Run();
    // Handles one message the way the main loop does, with keyboard navigation in forms.
    void Dispatch(MSG& msg);
    // Handles every pending message, then returns.
    void ProcessMessages();

    // Shows the error box for the exception in flight or stored; never throws.
    void HandleException(std::exception_ptr error) noexcept;
    void ShowError(const std::string& message) noexcept;

private:
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    Form* mainForm_ = nullptr;
    std::string title_;
    bool comInitialized_ = false;
};

extern App Application;

// The 16-pixel image of the program's icon (resource 1), for captions and the taskbar.
HICON SmallApplicationIcon();

// The error box's text: a full stop is appended when the last character sorts after '.'.
std::string ErrorBoxText(const std::string& message);

}  // namespace forms
