#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "gui/MainWindow.layout.h"
#include "core/display/AnalysisDisplay.h"
#include "forms/Controls.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"

// The NT headers of the analysis begun last (all zero before the first); the details window
// shows them. Written before the analysis first pumps, so a nested analysis started from the
// pump leaves its own.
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

// The system menu's command that opens the report window; its key, as the menu shows it.
inline constexpr UINT kReportCommand = 0x0100;  // below 0xF000, the low four bits clear
inline constexpr WORD kReportKey = 'I';         // with Ctrl
inline constexpr const char* kReportMenuText = "&Report...\tCtrl+I";

// The main window: the file, the analysis results, and the way to the other windows.
class MainWindow : public forms::Form {
public:
    MainWindow();

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    MAIN_WINDOW_CONTROLS(X)
#undef X
    forms::PopupMenu pluginsMenu;
    forms::OpenDialog openDialog;

    void FormCreate() override;
    // "Report..." in the system menu, and its key.
    void AddReportCommand();
    void OpenReport();
    void ChooseFile();
    void OpenSections();
    void OpenDetails();
    void ShowPluginsMenu();
    void Reload();
    void RunPlugin(forms::MenuItem& item);
    void WMDropFiles(HDROP drop);
    void WMWindowPosChanging(WINDOWPOS& position);

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
};

extern MainWindow* TheMainWindow;
