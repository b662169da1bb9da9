#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "gui/MainWindow.layout.h"
#include "core/PeImage.h"
#include "forms/Controls.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"

// The NT headers of the last analysed file; the details window shows them.
extern core::NtHeaders32 NtHeaders;
// Beside the program: the signature file and the plug-ins folder.
extern std::string SignsPath;
extern std::string PluginsDir;

// Analyses the file at `path` into `display`, pumping messages as it goes. A file that cannot
// be opened or mapped, or that is no "MZ" file, changes nothing. Errors reading the signature
// file are raised after the file is released.
void AnalyzeFile(const std::string& path, core::AnalysisDisplay& display);
// The same, shown in the main window and the section viewer.
void AnalyzeFile(const std::string& path);

// The main window: the file, the analysis results, and the way to the other windows.
class TMainForm : public forms::Form {
public:
    TMainForm();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    MAIN_FORM_CONTROLS(X)
#undef X
    forms::PopupMenu PopupMenu1;
    forms::OpenDialog OpenDialog;

    void FormCreate() override;
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void miClick(forms::MenuItem& item);
    void WMDropFiles(HDROP drop);
    void WMWindowPosChanging(WINDOWPOS& position);

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
};

extern TMainForm* MainForm;
