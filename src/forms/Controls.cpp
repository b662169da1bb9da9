/*
 * Wraps user32 and common controls windows as members of a form. Construction only records place
 * and text and registers with the form; CreateHandle later makes the window, and the derived
 * versions measure text before that or adjust the window after it. Clicks reach OnClick by two
 * paths: Button gets them as a notification through OnCommand, while SpeedButton has its own
 * window class and works them out from mouse messages. ListView keeps no copy of its headings and
 * cells, so its methods need the window to exist.
 */
#include "forms/Controls.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vsstyle.h>

#include "forms/Application.h"
#include "forms/Form.h"
#include "platform/Scoped.h"

namespace forms {

// The form is handed this object's address, so the control must stay where it was constructed. No
// window exists yet, and handle_ is null until CreateHandle.
Control::Control(Form& owner, int left, int top, int width, int height, std::string text)
    : left_(left), top_(top), width_(width), height_(height), text_(std::move(text)) {
    owner.AddControl(this);
}

void Control::CreateHandle(HWND parent, int id, HFONT font) {
    // For a child window the menu argument carries the control's id, the number its WM_COMMAND
    // notifications bring back.
    handle_ = CreateWindowExA(ExStyle(), WindowClass(), text_.c_str(), Style(), left_, top_, width_, height_, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    // The window only borrows the font, which must outlive it.
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// Before the window exists the answer is text_; afterwards the window is asked. The buffer has one
// byte more for the terminator, and the count actually copied trims it: for "abc" 4 bytes are
// allocated and 3 kept.
std::string Control::Text() const {
    if (!handle_) return text_;
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(handle_)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(handle_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Control::SetText(const std::string& text) {
    text_ = text;
    if (handle_) SetWindowTextA(handle_, text.c_str());
}

// Measures text_ on a screen DC, so it works before the label has a window. The font is selected
// after the DC is obtained and therefore deselected before the DC is released.
SIZE Label::TextSize(HFONT font) const {
    SIZE size{0, 0};
    const ScopedGetDC screen(nullptr);
    const ScopedSelectObject selected(screen.get(), font);
    GetTextExtentPoint32A(screen.get(), text_.c_str(), static_cast<int>(text_.size()), &size);
    return size;
}

void Label::CreateHandle(HWND parent, int id, HFONT font) {
    // Must be decided before width_ is overwritten with the measured width, since the 0 is the
    // only sign of automatic sizing.
    autoSize_ = width_ == 0;
    if (autoSize_) {
        const auto size = TextSize(font);
        width_ = size.cx;
        height_ = size.cy;
    }
    Control::CreateHandle(parent, id, font);
}

// Hides Control::SetText, which is not virtual: a call through a Control reference changes the
// text without resizing. The left edge stays put and the right edge moves.
void Label::SetText(const std::string& text) {
    Control::SetText(text);
    if (!autoSize_ || !handle_) return;
    // The label keeps no font of its own and asks its window for the one CreateHandle set.
    const auto size = TextSize(reinterpret_cast<HFONT>(SendMessageA(handle_, WM_GETFONT, 0, 0)));
    width_ = size.cx;
    height_ = size.cy;
    SetWindowPos(handle_, nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Until this runs, left_ holds the right edge the constructor was given: with 100 there and a text
// 57 pixels wide, the label starts at 43. Label::CreateHandle is bypassed, so autoSize_ stays
// false and a later SetText keeps this size and position.
void RightLabel::CreateHandle(HWND parent, int id, HFONT font) {
    const auto size = TextSize(font);
    left_ -= size.cx;
    width_ = size.cx;
    height_ = size.cy;
    Control::CreateHandle(parent, id, font);
}

void Edit::CreateHandle(HWND parent, int id, HFONT font) {
    Control::CreateHandle(parent, id, font);
    // One pixel either side, not the three a TrueType face gets: a 16-digit ImageBase of
    // 5-pixel characters leaves only 5 of a field's 85 pixels within its borders.
    SendMessageA(handle_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
}

// Other notifications and a missing handler are ignored. What OnClick throws passes on to the
// caller of OnCommand.
void Button::OnCommand(WORD notification) {
    if (notification == BN_CLICKED && OnClick) OnClick();
}

const char* SpeedButton::WindowClass() const {
    // The initializer runs once, on the first call, so the class is registered a single time
    // however many buttons there are. Control::CreateHandle calls this for the class name, so
    // registration precedes the first window.
    static const char* const name = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &SpeedButton::WindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
        windowClass.lpszClassName = "QuarnelSpeedButton";
        RegisterClassExA(&windowClass);
        return "QuarnelSpeedButton";
    }();
    return name;
}

void SpeedButton::CreateHandle(HWND parent, int id, HFONT font) {
    Control::CreateHandle(parent, id, font);
    // The WM_SETFONT sent by the base call arrived before this object was attached to the window
    // and went to DefWindowProc, so the font has to be stored here.
    font_ = font;
    SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (hint_.empty()) return;
    tooltip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                               0, 0, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    TTTOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    // The tool is identified by the button's window handle, and the tooltip subclasses that window
    // to see its mouse messages; nothing here has to relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(handle_);
    tool.lpszText = hint_.data();
    SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void SpeedButton::Paint() {
    const ScopedPaint paint(handle_);
    const HDC dc = paint.get();
    RECT bounds;
    GetClientRect(handle_, &bounds);
    // No theme handle is returned when visual styles are off; the classic frame is drawn then.
    if (const ScopedTheme theme(OpenThemeData(handle_, L"BUTTON")); theme.valid()) {
        DrawThemeBackground(theme.get(), dc, BP_PUSHBUTTON, pressed_ ? PBS_PRESSED : PBS_NORMAL, &bounds, nullptr);
    } else {
        DrawFrameControl(dc, &bounds, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed_ ? DFCS_PUSHED : 0));
    }
    {
        const ScopedSelectObject selected(dc, font_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        const std::string caption = Text();
        // Shifted only after the background is drawn, so the caption alone moves by a pixel and
        // looks pushed in.
        if (pressed_) OffsetRect(&bounds, 1, 1);
        DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &bounds,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

// A press is followed by two flags: tracking_ lasts from button down until release or loss of
// capture, and pressed_ tells whether the mouse is over the button meanwhile. Only a release with
// both set is a click, so dragging off the button cancels it and dragging back restores it.
LRESULT SpeedButton::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: Paint(); return 0;
    case WM_SETFONT: font_ = reinterpret_cast<HFONT>(wp); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // With the capture, moves and the release arrive even when the mouse is outside the
        // button.
        SetCapture(handle_);
        tracking_ = pressed_ = true;
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_MOUSEMOVE:
        if (tracking_) {
            RECT bounds;
            GetClientRect(handle_, &bounds);
            // Coordinates left of or above the button are negative while captured: a low word of
            // 0xFFFB must read as -5, not 65531.
            const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            if (PtInRect(&bounds, at) != pressed_) {
                pressed_ = !pressed_;
                InvalidateRect(handle_, nullptr, FALSE);
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        // Read before the flags are cleared. They in turn are cleared before ReleaseCapture, which
        // sends WM_CAPTURECHANGED back into this function; that case then finds nothing to do.
        const bool clicked = tracking_ && pressed_;
        tracking_ = pressed_ = false;
        ReleaseCapture();
        InvalidateRect(handle_, nullptr, FALSE);
        // Paints the released button at once, since OnClick may run for long before the next
        // WM_PAINT is handled.
        UpdateWindow(handle_);
        if (clicked && OnClick) OnClick();
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window took the capture in the middle of a press: the button comes up and no
        // click is raised.
        if (tracking_) {
            tracking_ = pressed_ = false;
            InvalidateRect(handle_, nullptr, FALSE);
        }
        return 0;
    }
    return DefWindowProcA(handle_, msg, wp, lp);
}

LRESULT CALLBACK SpeedButton::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SpeedButton*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, msg, wp, lp);  // until CreateHandle attaches it
    try {
        return self->HandleMessage(msg, wp, lp);
    } catch (...) {  // must not unwind into user32
        // An exception from OnClick ends here, and the message counts as handled.
        Application.HandleException(std::current_exception());
        return 0;
    }
}

ListView::~ListView() {
    if (rowHeightImages_) ImageList_Destroy(rowHeightImages_);
}

const char* ListView::WindowClass() const { return WC_LISTVIEWA; }

DWORD ListView::Style() const {
    // Headings are buttons, drawn raised; a click on one only notifies the form, and nothing
    // here sorts (no LVS_SORT* style, and the column-click notification is ignored).
    return WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
}

void ListView::CreateHandle(HWND parent, int id, HFONT font) {
    Control::CreateHandle(parent, id, font);
    // The edge is added to an existing window, so it takes effect only with the SWP_FRAMECHANGED
    // call at the end.
    SetWindowLongA(handle_, GWL_EXSTYLE, GetWindowLongA(handle_, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    SendMessageA(handle_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // Visual styles draw headings flat; without them the header's buttons stand raised. (An
    // empty name is refused by some systems; a blank one matches no style everywhere.)
    SetWindowTheme(reinterpret_cast<HWND>(SendMessageA(handle_, LVM_GETHEADER, 0, 0)), L" ", L" ");
    SetRowImages(rowHeight_);
    for (int column = 0; column < columns_; ++column) {
        LVCOLUMNA info{};
        info.mask = LVCF_WIDTH | LVCF_TEXT;
        info.cx = columnWidth_;
        info.pszText = const_cast<char*>("");
        SendMessageA(handle_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
    }
    // Some list views add a pixel or two to the images' height (Wine adds one): measure a row
    // and take the excess off the images.
    const int excess = MeasuredRowHeight() - rowHeight_;
    // If 14 pixels were asked for and a row measures 15, the images are remade 13 high. The upper
    // bound keeps the image height above zero; the result is not measured again.
    if (excess > 0 && excess < rowHeight_) SetRowImages(rowHeight_ - excess);
    SetWindowPos(handle_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void ListView::SetRowImages(int height) {
    // A list view's rows are as high as its small images: a blank 1-pixel-wide list sets them.
    const HIMAGELIST images = ImageList_Create(1, height, ILC_COLOR, 1, 0);
    // The new list is installed before the old one is destroyed, so the control never refers to a
    // destroyed list.
    SendMessageA(handle_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    if (rowHeightImages_) ImageList_Destroy(rowHeightImages_);
    rowHeightImages_ = images;
}

// Appends a blank row, reads its rectangle and deletes it again, leaving the rows as they were.
int ListView::MeasuredRowHeight() const {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = RowCount();
    item.pszText = const_cast<char*>("");
    const auto row = SendMessageA(handle_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    // The message takes the kind of rectangle wanted in the left member and overwrites it with the
    // result.
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(handle_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
    SendMessageA(handle_, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    return bounds.bottom - bounds.top;
}

// Only the text is masked in, so a width the user has dragged is kept.
void ListView::SetHeading(int column, const std::string& text) {
    LVCOLUMNA info{};
    info.mask = LVCF_TEXT;
    info.pszText = const_cast<char*>(text.c_str());
    SendMessageA(handle_, LVM_SETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
}

std::string ListView::Heading(int column) const {
    // Longer headings come back cut to 255 characters; a column that does not exist leaves the
    // zeroed buffer and gives an empty string.
    char text[256] = {};
    LVCOLUMNA info{};
    info.mask = LVCF_TEXT;
    info.pszText = text;
    info.cchTextMax = sizeof text;
    SendMessageA(handle_, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
    return text;
}

void ListView::ClearRows() { SendMessageA(handle_, LVM_DELETEALLITEMS, 0, 0); }

// Appends below the last row. The first cell is the item itself and the rest are its subitems; an
// empty vector still adds a blank row. Cells beyond columns_ are dropped: with 5 columns and 7
// cells, subitems 1 to 4 are set.
void ListView::AddRow(const std::vector<std::string>& cells) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = RowCount();
    item.pszText = const_cast<char*>(cells.empty() ? "" : cells[0].c_str());
    const auto row = static_cast<int>(SendMessageA(handle_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    for (std::size_t column = 1; column < cells.size() && static_cast<int>(column) < columns_; ++column) {
        LVITEMA cell{};
        cell.iSubItem = static_cast<int>(column);
        cell.pszText = const_cast<char*>(cells[column].c_str());
        SendMessageA(handle_, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    }
}

int ListView::RowCount() const { return static_cast<int>(SendMessageA(handle_, LVM_GETITEMCOUNT, 0, 0)); }

// Column 0 is the item's own text. As with headings, at most 255 characters are returned.
std::string ListView::Cell(int row, int column) const {
    char text[256] = {};
    LVITEMA cell{};
    cell.iSubItem = column;
    cell.pszText = text;
    cell.cchTextMax = sizeof text;
    SendMessageA(handle_, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    return text;
}

}  // namespace forms
