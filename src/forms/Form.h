#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace forms {

class Control;

enum class BorderStyle {
    Single,      // fixed frame, system menu and minimise box
    ToolWindow,  // small caption with only the close box
    Sizeable,    // a frame the user can size, with minimise and maximise boxes
};

// A top-level window with a fixed client size and child controls created in declaration
// order, which is also the tab order. Every message passes through HandleMessage inside a
// try: whatever a handler throws ends in the application's error box.
class Form {
public:
    Form(std::string className, std::string caption, int clientWidth, int clientHeight, BorderStyle border);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Creates the window and its controls, then runs FormCreate; an error there is shown in
    // the error box and the form exists all the same.
    void CreateHandle();
    HWND Handle() const { return handle_; }
    static Form* FromHandle(HWND handle);

    // Centred on the screen the first time; later showings keep the last position.
    void Show();
    // Shows the form with every other form of the program disabled until it closes.
    void ShowModal();
    void Close();

    // A key that runs `run` while the form is active: `key` a virtual-key code, `modifiers`
    // FCONTROL, FSHIFT and FALT as accelerator tables take them.
    void AddShortcut(BYTE modifiers, WORD key, std::function<void()> run);
    // Runs the shortcut `msg` is, if any; true then. The message loops call it first.
    bool TranslateShortcut(MSG& msg);

protected:
    virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    virtual void FormCreate() {}

private:
    friend class Control;
    void AddControl(Control* control) { controls_.push_back(control); }
    Control* ControlById(int id) const;
    void PlaceInWorkArea();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    std::string className_;
    std::string caption_;
    int clientWidth_;
    int clientHeight_;
    BorderStyle border_;
    HWND handle_ = nullptr;
    HWND lastFocus_ = nullptr;
    std::vector<Control*> controls_;
    struct Shortcut {
        ACCEL key;
        std::function<void()> run;
    };
    std::vector<Shortcut> shortcuts_;
    HACCEL shortcutTable_ = nullptr;
    bool placed_ = false;
    bool modal_ = false;
    bool modalDone_ = false;
};

}  // namespace forms
