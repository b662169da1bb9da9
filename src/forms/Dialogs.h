#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace forms {

// The system's file-open dialog.
class OpenDialog {
public:
    std::string Filter;    // "description|patterns|description|patterns..."
    std::string FileName;  // the initial file name, and the chosen one after Execute
    DWORD Options = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;

    // True when the user confirmed a file.
    bool Execute(HWND owner);
};

class PopupMenu;

struct MenuItem {
    std::string Name;
    std::string Caption;
    std::string Hint;
    std::function<void(MenuItem&)> OnClick;
};

// A pop-up menu whose items are built at run time.
class PopupMenu {
public:
    MenuItem& Add(MenuItem item);
    std::size_t Count() const { return items_.size(); }
    MenuItem& Item(std::size_t index) { return *items_.at(index); }
    // Shows the menu with its top-left corner at the screen point and runs the chosen item.
    void Popup(HWND owner, int x, int y);

private:
    std::vector<std::unique_ptr<MenuItem>> items_;
};

}  // namespace forms
