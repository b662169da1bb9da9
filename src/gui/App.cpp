// Start-up: the application, then the main window (its FormCreate finds the signature file
// and the plug-ins), then the details window, the section viewer and the report, hidden until
// opened.
#include "gui/App.h"

#include "gui/PluginHost.h"
#include "forms/Application.h"

void StartUp(QuarnelWindows& windows) {
    forms::Application.Initialize();
    forms::Application.SetTitle("Quarnel");
    SetPluginOwnerWindow(forms::Application.Handle());
    TheMainWindow = &windows.main;
    TheDetailsWindow = &windows.details;
    TheSectionsWindow = &windows.sections;
    TheReportWindow = &windows.report;
    forms::Application.SetMainForm(&windows.main);
    windows.main.CreateHandle();
    windows.details.CreateHandle();
    windows.sections.CreateHandle();
    windows.report.CreateHandle();
    windows.main.AddReportCommand();
}

int RunGuarded(const std::function<int()>& program) noexcept {
    try {
        return program();
    } catch (const forms::Quitting& quitting) {
        return quitting.exitCode;
    } catch (...) {
        // Before the application is initialised this is a plain message box without an owner.
        forms::Application.HandleException(std::current_exception());
        return 1;
    }
}

#ifndef QUARNEL_TESTING
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return RunGuarded([] {
        static QuarnelWindows windows;  // static: their messages may arrive until the very end
        StartUp(windows);
        return forms::Application.Run();
    });
}
#endif
