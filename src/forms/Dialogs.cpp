#include "forms/Dialogs.h"

#include <commdlg.h>

#include <vector>

namespace forms {

bool OpenDialog::Execute(HWND owner) {
    // The filter's '|' separators become the zeros the dialog expects, with a final double zero.
    std::string filter = Filter;
    for (auto& c : filter) {
        if (c == '|') c = '\0';
    }
    filter.append(2, '\0');
    std::vector<char> file(32 * 1024, '\0');
    FileName.copy(file.data(), file.size() - 1);

    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.Flags = Options;
    if (!GetOpenFileNameA(&dialog)) return false;
    FileName = file.data();
    return true;
}

MenuItem& PopupMenu::Add(MenuItem item) {
    items_.push_back(std::make_unique<MenuItem>(std::move(item)));
    return *items_.back();
}

void PopupMenu::Popup(HWND owner, int x, int y) {
    if (items_.empty()) return;  // nothing to offer; some systems would wait on an invisible menu
    const HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < items_.size(); ++i)
        AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(i + 1), items_[i]->Caption.c_str());
    // The choice comes back here rather than as a command, so the item runs in this handler.
    const auto chosen = static_cast<std::size_t>(TrackPopupMenu(
        menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTBUTTON, x, y, 0, owner, nullptr));
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= items_.size()) {
        auto& item = *items_[chosen - 1];
        if (item.OnClick) item.OnClick(item);
    }
}

}  // namespace forms
