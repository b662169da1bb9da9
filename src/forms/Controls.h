#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace forms {

class Form;

// A child window placed in design pixels. Declared as a member of its form, it registers
// itself there and gets its window when the form creates its own.
class Control {
public:
    Control(Form& owner, int left, int top, int width, int height, std::string text);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    HWND Handle() const { return handle_; }
    std::string Text() const;
    void SetText(const std::string& text);

    virtual void OnCommand(WORD /*notification*/) {}

protected:
    friend class Form;
    virtual void CreateHandle(HWND parent, int id, HFONT font);
    virtual const char* WindowClass() const = 0;
    virtual DWORD Style() const = 0;
    virtual DWORD ExStyle() const { return 0; }

    int left_, top_, width_, height_;
    std::string text_;
    HWND handle_ = nullptr;
};

// Static text on one line. A width of 0 sizes it to its text, now and whenever the text changes.
class Label : public Control {
public:
    using Control::Control;
    void SetText(const std::string& text);

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override { return "STATIC"; }
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX; }
    SIZE TextSize(HFONT font) const;
    bool autoSize_ = false;
};

// A label sized to its text whose right edge stands at `right`.
class RightLabel : public Label {
public:
    RightLabel(Form& owner, int right, int top, std::string text) : Label(owner, right, top, 0, 0, std::move(text)) {}

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
};

// A read-only edit: the user can select and copy its text, not change it.
class Edit : public Control {
public:
    using Control::Control;

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override { return "EDIT"; }
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY; }
    DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
};

class Button : public Control {
public:
    using Control::Control;
    std::function<void()> OnClick;
    void OnCommand(WORD notification) override;

protected:
    const char* WindowClass() const override { return "BUTTON"; }
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON; }
};

class GroupBox : public Control {
public:
    using Control::Control;

protected:
    const char* WindowClass() const override { return "BUTTON"; }
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE | BS_GROUPBOX; }
};

// A flat-standing button that never takes the focus, with an optional tooltip.
class SpeedButton : public Control {
public:
    SpeedButton(Form& owner, int left, int top, int width, int height, std::string text, std::string hint = {})
        : Control(owner, left, top, width, height, std::move(text)), hint_(std::move(hint)) {}
    std::function<void()> OnClick;
    const std::string& Hint() const { return hint_; }

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override;
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE; }

private:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    void Paint();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    std::string hint_;
    HFONT font_ = nullptr;
    HWND tooltip_ = nullptr;
    bool tracking_ = false;  // the mouse went down on the button and is captured
    bool pressed_ = false;   // ... and is over it now
};

// A grid of text: a report-view list with a heading row, whole-row selection and columns
// the user can resize.
class ListView : public Control {
public:
    ListView(Form& owner, int left, int top, int width, int height, int columns, int columnWidth, int rowHeight)
        : Control(owner, left, top, width, height, {}),
          columns_(columns),
          columnWidth_(columnWidth),
          rowHeight_(rowHeight) {}
    ~ListView() override;

    void SetHeading(int column, const std::string& text);
    std::string Heading(int column) const;
    void ClearRows();
    void AddRow(const std::vector<std::string>& cells);
    int RowCount() const;
    std::string Cell(int row, int column) const;

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override;
    DWORD Style() const override;

private:
    void SetRowImages(int height);
    int MeasuredRowHeight() const;

    int columns_;
    int columnWidth_;
    int rowHeight_;
    HIMAGELIST rowHeightImages_ = nullptr;
};

}  // namespace forms
