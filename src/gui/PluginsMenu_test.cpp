// The plug-ins menu as the user meets it: a "Plugins" folder beside the program, a main window
// created over it, the real pop-up menu, and plug-ins that log what they were given.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/PluginHost.h"
#include "gui/App.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"
#include "forms/Application.h"
#include "wintest/GuiTesting.h"
#include "wintest/ProgramWindows.h"
#include "wintest/WinTesting.h"

namespace {

using testing_win::TempDir;
using testing_win::WithWindow;

// A "Plugins" folder beside the test program holding copies of the named test plug-ins, and
// a log the plug-ins write to. Removed afterwards.
class PluginsFolder {
public:
    explicit PluginsFolder(const std::vector<std::string>& plugins, bool create = true)
        : path_(ProgramFolder() + "Plugins") {
        std::filesystem::remove_all(path_);
        if (create) std::filesystem::create_directories(path_);
        for (const auto& plugin : plugins)
            CopyFileA((ProgramFolder() + "testplugins\\" + plugin + ".dll").c_str(),
                      (path_ + "\\" + plugin + ".dll").c_str(), FALSE);
        SetEnvironmentVariableA("QUARNEL_PLUGIN_LOG", log_.c_str());
    }
    ~PluginsFolder() {
        SetEnvironmentVariableA("QUARNEL_PLUGIN_LOG", nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Library(const std::string& plugin) const { return path_ + "\\" + plugin + ".dll"; }
    // The log lines that record runs, in order.
    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("DoMyJob", 0) == 0 || line.rfind("Start", 0) == 0) runs.push_back(line);
        }
        return runs;
    }

private:
    TempDir logDir_;
    std::string path_;
    std::string log_ = logDir_ / "plugins.log";
};

// A main window created over the folder as it is now, as start-up creates it.
struct FreshMainWindow {
    MainWindow* previous = &Program().main;
    MainWindow form;
    FreshMainWindow() {
        TheMainWindow = &form;
        form.CreateHandle();
    }
    ~FreshMainWindow() { TheMainWindow = previous; }
};

std::string Hex(const void* pointer) {
    char text[32];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// Opens the menu with "Plugins Subsystem" and chooses the item at `index` with the keyboard;
// returns how many items the menu showed.
int ChooseFromMenu(MainWindow& form, int index) {
    int shown = -1;
    SetCursorPos(300, 300);
    WithWindow(
        "#32768", [&] { SendMessageA(form.pluginsButton.Handle(), BM_CLICK, 0, 0); },
        [&](HWND menu) {
            const auto items = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
            shown = items ? GetMenuItemCount(items) : -1;
            for (int i = 0; i <= index; ++i) PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
        });
    FlushMessages();
    return shown;
}

TEST(PluginsMenu, ListsAndRunsThePluginsOfTheFolder) {
    const PluginsFolder folder({"PeidSample", "QUnpackSample"});
    FreshMainWindow window;
    auto& menu = window.form.pluginsMenu;
    ASSERT_EQ(menu.Count(), 2u);
    EXPECT_EQ(menu.Item(0).Caption, "1. Sample Peid [PeidSample.dll]");
    EXPECT_EQ(menu.Item(1).Caption, "2. Sample QUnpack [QUnpackSample.dll]");
    EXPECT_EQ(menu.Item(1).Name, "M1");
    EXPECT_EQ(menu.Item(1).Hint, "Sample QUnpack");

    const auto owner = Hex(forms::Application.Handle());
    window.form.fileField.SetText("C:\\TARGET~1.EXE");
    EXPECT_EQ(ChooseFromMenu(window.form, 0), 2);
    ASSERT_EQ(folder.Runs().size(), 1u);
    EXPECT_EQ(folder.Runs()[0], "DoMyJob PeidSample " + owner + " [C:\\TARGET~1.EXE] 0x50456944 null");

    ChooseFromMenu(window.form, 1);
    ASSERT_EQ(folder.Runs().size(), 2u);
    EXPECT_EQ(folder.Runs()[1], "StartPlugin QUnpackSample " + owner);

    // An empty File box still runs the plug-in, with an empty text.
    window.form.fileField.SetText("");
    ChooseFromMenu(window.form, 0);
    ASSERT_EQ(folder.Runs().size(), 3u);
    EXPECT_EQ(folder.Runs()[2], "DoMyJob PeidSample " + owner + " [] 0x50456944 null");

    // A plug-in removed after start-up is silently not run.
    DeleteFileA(folder.Library("PeidSample").c_str());
    ChooseFromMenu(window.form, 0);
    EXPECT_EQ(folder.Runs().size(), 3u);
}

TEST(PluginsMenu, PluginsWithOneNameAllRunTheFirst) {
    const PluginsFolder folder({"TwinOne", "TwinTwo"});
    FreshMainWindow window;
    ASSERT_EQ(window.form.pluginsMenu.Count(), 2u);
    EXPECT_EQ(window.form.pluginsMenu.Item(1).Caption, "2. Twin [TwinTwo.dll]");
    ChooseFromMenu(window.form, 1);
    ASSERT_EQ(folder.Runs().size(), 1u);
    EXPECT_EQ(folder.Runs()[0].substr(0, 15), "DoMyJob TwinOne");
}

TEST(PluginsMenu, AFailingNameQueryLeavesTheMenuEmpty) {
    const PluginsFolder folder({"PeidSample", "PeidWithoutName"});
    std::string message;
    std::unique_ptr<FreshMainWindow> window;
    WithWindow(
        "#32770", [&] { window = std::make_unique<FreshMainWindow>(); },
        [&](HWND box) {
            char text[512] = {};
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            message = text;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        },
        "Quarnel");
    EXPECT_EQ(message, "GetPeidPlgName -> GetProcAddress: " + folder.Library("PeidWithoutName") + ".");
    EXPECT_EQ(window->form.pluginsMenu.Count(), 0u);
    EXPECT_NE(window->form.Handle(), nullptr);  // the window opens all the same
}

TEST(PluginsMenu, NoFolderOrNoPluginsGiveAnEmptyMenu) {
    for (const bool create : {false, true}) {
        const PluginsFolder folder({}, create);
        FreshMainWindow window;
        EXPECT_EQ(window.form.pluginsMenu.Count(), 0u);
        // The button offers nothing: no menu, or an empty one.
        int shown = 0;
        WithWindow(
            "#32768", [&] { SendMessageA(window.form.pluginsButton.Handle(), BM_CLICK, 0, 0); },
            [&](HWND menu) {
                const auto items = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
                shown = items ? GetMenuItemCount(items) : 0;
                PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
            },
            {}, std::chrono::seconds(1));
        EXPECT_EQ(shown, 0);
    }
}

}  // namespace
