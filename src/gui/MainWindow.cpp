#include "gui/MainWindow.h"

#include "core/display/Snap.h"
#include "gui/DetailsWindow.h"
#include "gui/FileProbe.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"
#include "gui/PluginHost.h"
#include "gui/PumpingDisplay.h"
#include "gui/ReportWindow.h"
#include "gui/SectionsWindow.h"
#include "gui/SignatureScan.h"
#include "platform/Scoped.h"

core::NtHeaders32 NtHeaders;
std::string SignsPath;
std::string PluginsDir;
MainWindow* TheMainWindow = nullptr;

namespace {

// The analysis shown where the user sees it: the main window's fields and the section viewer.
class WindowDisplay : public core::AnalysisDisplay {
public:
    void SetField(core::ResultField field, const std::string& text) override { Field(field).SetText(text); }
    void SetSectionCount(const std::string& text) override { TheSectionsWindow->countLabel.SetText(text); }
    void ClearSectionRows() override { TheSectionsWindow->sectionGrid.ClearRows(); }
    void AppendSectionRow(const core::SectionRow& row) override {
        TheSectionsWindow->sectionGrid.AddRow({row.begin(), row.end()});
    }

private:
    static forms::Edit& Field(core::ResultField field) {
        switch (field) {
        case core::ResultField::Entrypoint: return TheMainWindow->entryPointField;
        case core::ResultField::EpSection: return TheMainWindow->entrySectionField;
        case core::ResultField::FileOffset: return TheMainWindow->fileOffsetField;
        case core::ResultField::FirstBytes: return TheMainWindow->firstBytesField;
        case core::ResultField::LinkerInfo: return TheMainWindow->linkerField;
        case core::ResultField::Subsystem: return TheMainWindow->subsystemField;
        case core::ResultField::Information: break;
        }
        return TheMainWindow->informationField;
    }
};

}  // namespace

void AnalyzeFile(const std::string& path, core::AnalysisDisplay& display) {
    // Read-only: the program writes nothing, and so read-only files and files that other
    // programs hold open are analysed too.
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart == 0 || static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX)
        return;
    // Mapping exactly the size we read: a read-only mapping of a file that has shrunk since
    // fails, so the view never ends before the bytes we are going to read.
    const ScopedHandle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY,
                                                  static_cast<DWORD>(size.QuadPart >> 32),
                                                  static_cast<DWORD>(size.QuadPart), nullptr));
    if (!mapping.valid()) return;
    const ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size.QuadPart)));
    if (!view.valid()) return;

    const core::ByteView bytes({static_cast<const std::uint8_t*>(view.get()), static_cast<std::size_t>(size.QuadPart)});
    const auto analysis = core::AnalyzeImage(bytes, nullptr);
    if (!analysis.image) return;
    // Taken before the first pump: a nested analysis started from it overwrites the record,
    // and the details window shows the headers of the analysis begun last.
    NtHeaders = analysis.image->ntHeaders;
    // The report follows the analysis begun last, as the details window does.
    if (TheReportWindow) TheReportWindow->Follow(path);
    PumpingDisplay shown(display, FlushMessages);
    core::ShowAnalysis(analysis, shown, [&](std::uint32_t offset) -> std::string {
        if (!FileExists(SignsPath)) return core::kSignsNotFound;
        return ScanSignatures(SignsPath, file.get(), offset);
    });
}

void AnalyzeFile(const std::string& path) {
    WindowDisplay display;
    AnalyzeFile(path, display);
}

MainWindow::MainWindow()
    : Form("TMainForm", "Quarnel", kMainWindowWidth, kMainWindowHeight, forms::BorderStyle::Single) {
    openDialog.Filter = "exe, dll|*.exe;*.dll";
    browseButton.OnClick = [this] { ChooseFile(); };
    sectionsButton.OnClick = [this] { OpenSections(); };
    detailsButton.OnClick = [this] { OpenDetails(); };
    pluginsButton.OnClick = [this] { ShowPluginsMenu(); };
    reloadButton.OnClick = [this] { Reload(); };
    informationField.OnDoubleClick = [this] { OpenReport(); };
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DROPFILES: WMDropFiles(reinterpret_cast<HDROP>(wp)); return 0;
    case WM_WINDOWPOSCHANGING: WMWindowPosChanging(*reinterpret_cast<WINDOWPOS*>(lp)); break;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == kReportCommand) {
            OpenReport();
            return 0;
        }
        break;
    }
    return Form::HandleMessage(msg, wp, lp);
}

void MainWindow::FormCreate() {
    DragAcceptFiles(Handle(), TRUE);
    const auto folder = ProgramFolder();
    SignsPath = folder + "Signs.txt";
    PluginsDir = folder + "Plugins";
    if (!DirectoryExists(PluginsDir)) return;

    // A failing library ends the scan before any item exists: the menu is all or nothing.
    std::vector<std::string> names;
    std::vector<std::string> paths;
    EnumPlgs(PluginsDir, names, paths);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto fileName = paths[i].substr(paths[i].find_last_of("\\/") + 1);
        pluginsMenu.Add({.Name = "M" + std::to_string(i),
                         .Caption = std::to_string(i + 1) + ". " + names[i] + " [" + fileName + "]",
                         .Hint = names[i],
                         .OnClick = [this](forms::MenuItem& item) { RunPlugin(item); }});
    }
}

void MainWindow::AddReportCommand() {
    const HMENU menu = GetSystemMenu(Handle(), FALSE);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kReportCommand, kReportMenuText);
    AddShortcut(FCONTROL, kReportKey, [this] { OpenReport(); });
}

void MainWindow::OpenReport() {
    if (TheReportWindow) TheReportWindow->ShowReport();
}

void MainWindow::ChooseFile() {
    openDialog.FileName = fileField.Text();
    if (openDialog.Execute(Handle()) && IsPEFile(openDialog.FileName))
        fileField.SetText(ShortPathName(openDialog.FileName));
    Reload();
}

void MainWindow::Reload() {
    const auto path = fileField.Text();
    if (FileExists(path)) AnalyzeFile(path);
}

void MainWindow::OpenSections() { TheSectionsWindow->ShowSections(); }

void MainWindow::OpenDetails() {
    // A nested reload can overwrite NtHeaders while the values are formatted; show one file's.
    const auto headers = NtHeaders;
    TheDetailsWindow->ShowDetails(headers);
}

void MainWindow::ShowPluginsMenu() {
    POINT cursor{};
    GetCursorPos(&cursor);
    pluginsMenu.Popup(Handle(), cursor.x, cursor.y);
}

void MainWindow::RunPlugin(forms::MenuItem& item) {
    const auto name = item.Hint;  // the item may go away while the folder is scanned
    const auto path = FindPlgByName(name, PluginsDir);
    ExecPlg(path.empty() ? std::string() : ShortPathName(path), fileField.Text());
}

void MainWindow::WMDropFiles(HDROP drop) {
    const ScopedDrop release(drop);
    if (DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0) == 0) return;
    const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
    std::string path(length + 1, '\0');
    path.resize(DragQueryFileA(drop, 0, path.data(), length + 1));
    const auto target = ExpandFileName(ResolveShortcut(Handle(), path));
    if (IsPEFile(target)) fileField.SetText(ShortPathName(target));
}

void MainWindow::WMWindowPosChanging(WINDOWPOS& position) {
    if (IsIconic(Handle())) return;  // minimised windows park off-screen, and must stay there
    RECT area{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    // A move that keeps the size carries no size; judge it with the window's real one.
    int cx = position.cx;
    int cy = position.cy;
    if (position.flags & SWP_NOSIZE) {
        RECT window{};
        GetWindowRect(Handle(), &window);
        cx = window.right - window.left;
        cy = window.bottom - window.top;
    }
    core::SnapToWorkArea({area.left, area.top, area.right, area.bottom}, position.x, position.y, cx, cy);
}
