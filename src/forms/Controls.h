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
    virtual LRESULT OnNotify(const NMHDR& /*notification*/) { return 0; }
    // Moves the control within its form, in pixels.
    void Place(int left, int top, int width, int height);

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
    // Runs after the edit's own handling of a double click (which selects a word); set it
    // before the form creates its controls.
    std::function<void()> OnDoubleClick;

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

// UTF-8 and the system's UTF-16, for the controls that show any text.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);

// Tabs along the top of a page area; the form shows the page of the selected tab.
class TabControl : public Control {
public:
    TabControl(Form& owner, int left, int top, int width, int height) : Control(owner, left, top, width, height, {}) {}
    std::function<void()> OnChange;  // the user picked another tab

    void SetTabs(const std::vector<std::string>& titles);
    int TabCount() const;
    std::string Tab(int index) const;
    int Selected() const;
    void Select(int index);
    // The page area inside the tabs, in the form's pixels.
    RECT PageArea() const;
    LRESULT OnNotify(const NMHDR& notification) override;

protected:
    const char* WindowClass() const override { return WC_TABCONTROLA; }
    DWORD Style() const override { return WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS; }
};

// A tree of lines with buttons to open and close them; items carry a value of the form's.
class TreeView : public Control {
public:
    TreeView(Form& owner, int left, int top, int width, int height) : Control(owner, left, top, width, height, {}) {}
    // An item with no children yet but `hasChildren` is about to open: the form inserts them.
    std::function<void(HTREEITEM item, LPARAM value)> OnExpanding;

    void Clear();
    HTREEITEM Insert(HTREEITEM parent, const std::string& text, bool hasChildren, LPARAM value);
    void Expand(HTREEITEM item);
    bool IsExpanded(HTREEITEM item) const;
    HTREEITEM Root() const;  // the first top item
    HTREEITEM Child(HTREEITEM item) const;
    HTREEITEM Next(HTREEITEM item) const;
    HTREEITEM Selected() const;
    void Select(HTREEITEM item);
    std::string ItemText(HTREEITEM item) const;
    LPARAM ItemValue(HTREEITEM item) const;
    int Count() const;
    LRESULT OnNotify(const NMHDR& notification) override;

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override { return WC_TREEVIEWA; }
    DWORD Style() const override {
        return WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS;
    }
    DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
};

// A table whose cells the form hands out when they are drawn, so that any number of rows
// shows at once; headings the user can size, and a click on one reports its column.
class TableView : public Control {
public:
    TableView(Form& owner, int left, int top, int width, int height) : Control(owner, left, top, width, height, {}) {}
    std::function<std::string(int row, int column)> CellText;  // UTF-8
    std::function<void(int column)> OnColumnClick;

    // New headings and a row count; each column as wide as its heading and its widest cell
    // among the first rows need.
    void Reset(const std::vector<std::string>& headings, int rows);
    void Redraw();
    int RowCount() const;
    int ColumnCount() const;
    std::string Heading(int column) const;
    int ColumnWidth(int column) const;
    int Selected() const;  // -1 when no row is selected
    void Select(int row);
    LRESULT OnNotify(const NMHDR& notification) override;

protected:
    void CreateHandle(HWND parent, int id, HFONT font) override;
    const char* WindowClass() const override { return WC_LISTVIEWA; }
    DWORD Style() const override {
        return WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
    }
    DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }

private:
    std::wstring cell_;  // the text last handed to the list, alive until it asks again
};

}  // namespace forms
