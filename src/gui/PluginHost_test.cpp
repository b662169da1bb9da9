#include "gui/PluginHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "gui/Paths.h"
#include "wintest/WinTesting.h"

namespace {

using testing_win::TempDir;

// The test plug-ins the build puts beside this program. Each signs its log lines with the
// name of the library it was built as, whatever name a test copies it to.
std::string Built(const std::string& plugin) { return ProgramFolder() + "testplugins\\" + plugin + ".dll"; }
const char kTextFile[] = "NotALibrary";  // a text file named like a library

// Only passed on to the plug-ins, which write it down; never used as a window.
const HWND kOwner = reinterpret_cast<HWND>(std::uintptr_t{0x1234});

// A file that does not exist gives no lines, so a log nobody has written to yet reads as empty.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Turns the outcome of a call into text, so that a call which wrongly succeeds shows up as "no
// error" in the comparison instead of passing unnoticed.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Shared set-up of the plug-in tests. The log path and the owner window are state of the whole
// process, so they are set before each test and reset after it.
class PlgSDKTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableA("QUARNEL_PLUGIN_LOG", log_.c_str());
        SetPluginOwnerWindow(kOwner);
    }
    void TearDown() override {
        // Every load in the log was matched by an unload: no plug-in stays loaded.
        std::map<std::string, int> loaded;
        for (const auto& line : Log()) {
            // The library name follows the first space: "attach PeidSample" adds one for
            // PeidSample and "detach PeidSample" takes it away, so a balanced log ends at 0 for
            // each name.
            const auto space = line.find(' ');
            if (line.starts_with("attach ")) ++loaded[line.substr(space + 1)];
            if (line.starts_with("detach ")) --loaded[line.substr(space + 1)];
        }
        for (const auto& [plugin, count] : loaded) EXPECT_EQ(count, 0) << plugin << " left loaded";
        SetEnvironmentVariableA("QUARNEL_PLUGIN_LOG", nullptr);
        SetPluginOwnerWindow(nullptr);
    }

    // Copies a built plug-in (or the text file) into the test's folder as `name`.
    std::string Put(const std::string& plugin, const std::string& name) const {
        // `name` may contain a subfolder, which must exist by then. An existing file of that name
        // is overwritten.
        const auto path = folder_ / name;
        EXPECT_TRUE(CopyFileA(Built(plugin).c_str(), path.c_str(), FALSE)) << plugin;
        return path;
    }
    std::string Put(const std::string& plugin) const { return Put(plugin, plugin + ".dll"); }

    std::vector<std::string> Log() const { return ReadLines(log_); }
    // The first word of each line: the events in order, e.g. "attach detach attach LoadDll detach".
    std::string Events() const {
        // An empty log gives "", which is how the tests state that nothing was loaded.
        std::string events;
        for (const auto& line : Log()) events += (events.empty() ? "" : " ") + line.substr(0, line.find(' '));
        return events;
    }
    int Loads(const std::string& plugin) const {
        int count = 0;
        // The whole line is compared, so a library whose name merely begins with `plugin` is not
        // counted.
        for (const auto& line : Log()) count += line == "attach " + plugin;
        return count;
    }
    // Deleting is enough to start afresh, as a missing log reads as empty.
    void ClearLog() const { DeleteFileA(log_.c_str()); }

    // Must stay ahead of log_, whose initialiser uses it. The log has a folder of its own, so
    // folder_ holds nothing but what a test puts there.
    TempDir scratch_;
    TempDir folder_;  // the plug-ins folder the test shapes
    std::string log_ = scratch_ / "plugins.log";
};

TEST_F(PlgSDKTest, KindIsTheFirstWhoseTestExportExists) {
    struct Case {
        std::string plugin;
        std::optional<PluginKind> kind;
        bool peid, peTools, qUnpack;
    } cases[] = {
        {"PeidSample", PluginKind::Peid, true, false, false},
        {"PeToolsSample", PluginKind::PeTools, false, true, false},
        {"QUnpackSample", PluginKind::QUnpack, false, false, true},
        {"PeidAndQUnpack", PluginKind::Peid, true, false, true},
        {"PeToolsAndQUnpack", PluginKind::PeTools, false, true, true},
        {"NotAPlugin", std::nullopt, false, false, false},
        {kTextFile, std::nullopt, false, false, false},
        {"Missing", std::nullopt, false, false, false},
    };
    // The three single tests are independent of each other; precedence enters only in GetPlgKind.
    // PeidAndQUnpack passes both the Peid and the QUnpack test, yet its kind is Peid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        const auto path = Built(c.plugin);
        EXPECT_EQ(GetPlgKind(path), c.kind);
        EXPECT_EQ(IsPlg(path), c.kind.has_value());
        EXPECT_EQ(IsPeidPlg(path), c.peid);
        EXPECT_EQ(IsPeToolsPlg(path), c.peTools);
        EXPECT_EQ(IsQUnpackPlg(path), c.qUnpack);
    }
}

// The events show the cost of precedence: the kind tests run in order until one holds, and each
// loads the library anew. PeToolsSample fails the Peid test, passes the PeTools test and is then
// loaded a third time for its name.
TEST_F(PlgSDKTest, NameComesFromTheKindsNameExport) {
    struct Case {
        std::string plugin;
        std::string name;
        std::string events;  // a load per kind test, then the query's own load
    } cases[] = {
        {"PeidSample", "Sample Peid", "attach detach attach LoadDll detach"},
        {"PeToolsSample", "Sample PeTools", "attach detach attach detach attach GetPTPluginName detach"},
        {"QUnpackSample", "Sample QUnpack", "attach detach attach detach attach detach attach GetPluginName detach"},
        {"PeidAndQUnpack", "Both as Peid", "attach detach attach LoadDll detach"},
        {"PeToolsAndQUnpack", "Both as PeTools", "attach detach attach detach attach GetPTPluginName detach"},
        {"NullName", "", "attach detach attach detach attach detach attach GetPluginName detach"},
        {"NotAPlugin", "", "attach detach attach detach attach detach"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        ClearLog();
        EXPECT_EQ(GetPlgName(Built(c.plugin)), c.name);
        EXPECT_EQ(Events(), c.events);
    }
    // A kind's own query asks its own export, whatever the precedence would pick.
    EXPECT_EQ(GetQUnpackPlgName(Built("PeidAndQUnpack")), "Both as QUnpack");
    // GetPlgName reports "Both as PeTools" for this same library.
    EXPECT_EQ(GetQUnpackPlgName(Built("PeToolsAndQUnpack")), "Both as QUnpack");
}

TEST_F(PlgSDKTest, ExecPlgRunsTheKindsRunExportWithItsArguments) {
    // Starts with a space because each expected line puts the export and the library name in
    // front. In order: owner window, target, the fixed third argument and the null fourth.
    const std::string peidRun = " 0x1234 [C:\\Some Folder\\target.exe] 0x50456944 null";
    struct Case {
        std::string plugin;
        std::string target;
        std::string events;
        std::string run;
    } cases[] = {
        {"PeidSample", "C:\\Some Folder\\target.exe", "attach detach attach DoMyJob detach",
         "DoMyJob PeidSample" + peidRun},
        // An empty target still arrives as text, not as a null pointer.
        {"PeidSample", "", "attach detach attach DoMyJob detach", "DoMyJob PeidSample 0x1234 [] 0x50456944 null"},
        {"PeidAndQUnpack", "C:\\Some Folder\\target.exe", "attach detach attach DoMyJob detach",
         "DoMyJob PeidAndQUnpack" + peidRun},
        {"PeToolsSample", "C:\\t.exe", "attach detach attach detach attach StartPTPlugin detach",
         "StartPTPlugin PeToolsSample 0x1234"},
        {"PeToolsAndQUnpack", "C:\\t.exe", "attach detach attach detach attach StartPTPlugin detach",
         "StartPTPlugin PeToolsAndQUnpack 0x1234"},
        {"QUnpackSample", "C:\\t.exe", "attach detach attach detach attach detach attach StartPlugin detach",
         "StartPlugin QUnpackSample 0x1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin + " " + c.target);
        ClearLog();
        EXPECT_TRUE(ExecPlg(Built(c.plugin), c.target));
        EXPECT_EQ(Events(), c.events);
        const auto log = Log();
        // The library logs its detach last, so the run is the line before it. The size check keeps
        // the index valid when the log is too short.
        EXPECT_EQ(log.size() >= 2 ? log[log.size() - 2] : "", c.run);
    }
}

// Called directly, the run routines skip the kind tests, so each one loads its library just once.
// Both results have the top bit set and must arrive as the same unsigned values.
TEST_F(PlgSDKTest, RunResultsArePassedOn) {
    EXPECT_EQ(ExecPeidPlg(Built("PeidSample"), "x"), 0xC0DE0001u);
    EXPECT_EQ(ExecPeToolsPlg(Built("PeToolsSample")), 0xC0DE0002u);
    EXPECT_EQ(Events(), "attach DoMyJob detach attach StartPTPlugin detach");
}

TEST_F(PlgSDKTest, ExecPlgRunsNothingForANonPlugin) {
    // Asked to load "", the system looks for a library named ".dll"; one waits in the current
    // folder, so a load of the empty path would show up in the log.
    Put("PeidSample", ".dll");
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    // Makes the folder with the waiting ".dll" the current one. The other paths of this test are
    // absolute and do not depend on it.
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.path().c_str()));
    struct Case {
        std::string path;
        std::string events;
    } cases[] = {
        {Built("NotAPlugin"), "attach detach attach detach attach detach"},
        {Built(kTextFile), ""},
        {Built("Missing"), ""},
        {"", ""},
    };
    // A library without any of the exports is loaded once for each of the three kind tests. A file
    // that cannot be loaded never runs code, so it leaves no line in the log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClearLog();
        EXPECT_FALSE(ExecPlg(c.path, "C:\\t.exe"));
        EXPECT_EQ(Events(), c.events);
    }
    ClearLog();
    EXPECT_FALSE(IsPlg(""));
    EXPECT_EQ(GetPlgName(""), "");
    EXPECT_EQ(Events(), "");
    // The current folder belongs to the whole process, and Windows does not remove a folder while
    // a process has it as its current one.
    SetCurrentDirectoryA(previous);
}

TEST_F(PlgSDKTest, ErrorsNameTheRoutineAndThePathAsGiven) {
    // Paths in an unusual but valid form: the message must keep them as they came.
    const auto odd = [&](const std::string& plugin) {
        Put(plugin);
        // No "sub" folder is needed: Windows resolves ".." in the path text before it looks at the
        // disk. A host that normalised the path first would report a different text and fail the
        // comparison.
        return folder_.path() + "/sub/../" + plugin + ".dll";
    };
    const auto missing = folder_.path() + "/Missing.dll";
    // This file exists but is no library, so it must fail in the same step as a missing one.
    const auto text = Put(kTextFile);
    // Has the Peid test export but not the name export, so it counts as a Peid plug-in and fails
    // only when asked for its name.
    const auto withoutName = odd("PeidWithoutName");
    const auto peid = odd("PeidSample"), peTools = odd("PeToolsSample"), qUnpack = odd("QUnpackSample");
    struct Case {
        std::string expected;
        std::function<void()> call;
    } cases[] = {
        {"ExecPeidPlg -> LoadLibrary: " + missing, [&] { ExecPeidPlg(missing, "t"); }},
        {"ExecPeidPlg -> GetProcAddress: " + qUnpack, [&] { ExecPeidPlg(qUnpack, "t"); }},
        {"GetPeidPlgName -> LoadLibrary: " + text, [&] { GetPeidPlgName(text); }},
        {"GetPeidPlgName -> GetProcAddress: " + withoutName, [&] { GetPeidPlgName(withoutName); }},
        {"ExecPeToolsPlg -> LoadLibrary: ", [&] { ExecPeToolsPlg(""); }},
        {"ExecPeToolsPlg -> GetProcAddress: " + peid, [&] { ExecPeToolsPlg(peid); }},
        {"GetPeToolsPlgName -> LoadLibrary: " + missing, [&] { GetPeToolsPlgName(missing); }},
        {"GetPeToolsPlgName -> GetProcAddress: " + qUnpack, [&] { GetPeToolsPlgName(qUnpack); }},
        {"ExecQUnpackPlg -> LoadLibrary: " + missing, [&] { ExecQUnpackPlg(missing); }},
        {"ExecQUnpackPlg -> GetProcAddress: " + peTools, [&] { ExecQUnpackPlg(peTools); }},
        {"GetQUnpackPlgName -> LoadLibrary: " + text, [&] { GetQUnpackPlgName(text); }},
        {"GetQUnpackPlgName -> GetProcAddress: " + peid, [&] { GetQUnpackPlgName(peid); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ClearLog();
        EXPECT_EQ(ErrorOf(c.call), c.expected);
        // A failed lookup frees the library it loaded; a failed load leaves nothing to free.
        const bool lookup = c.expected.find("GetProcAddress") != std::string::npos;
        EXPECT_EQ(Events(), lookup ? "attach detach" : "");
    }
}

TEST_F(PlgSDKTest, ScanLoadsEachLibraryOncePerKindTestAndQuery) {
    for (const char* plugin : {"PeidSample", "PeToolsSample", "QUnpackSample", "NotAPlugin"}) Put(plugin);
    std::vector<std::string> names, paths;
    EnumPlgs(folder_.path(), names, paths);
    // IsPlg and GetPlgName each determine the kind, and the name query adds a load. Peid needs one
    // test: 1 + 1 + 1 = 3. PeTools needs two: 2 + 2 + 1 = 5. QUnpack needs three: 3 + 3 + 1 = 7.
    // The library that is no plug-in stops after IsPlg's three tests.
    EXPECT_EQ(Loads("PeidSample"), 3);
    EXPECT_EQ(Loads("PeToolsSample"), 5);
    EXPECT_EQ(Loads("QUnpackSample"), 7);
    EXPECT_EQ(Loads("NotAPlugin"), 3);
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(PlgSDKTest, EnumPlgsAppendsNamesAndPathsInListingOrder) {
    // Wine and NTFS list a folder sorted by name, so single letters fix the order.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // plug-in, copied as
        std::vector<std::string> names;
        std::vector<std::string> listed;
    } cases[] = {
        {"empty folder", {}, {}, {}},
        {"no *.dll", {{"PeidSample", "a.dl_"}, {"PeidSample", "b.exe"}, {kTextFile, "c.txt"}}, {}, {}},
        {"kinds",
         {{"PeidAndQUnpack", "a.dll"},
          {"NullName", "b.dll"},
          {"NotAPlugin", "c.dll"},
          {kTextFile, "d.dll"},
          {"PeToolsSample", "e.dll"}},
         {"Both as Peid", "", "Sample PeTools"},
         {"a.dll", "b.dll", "e.dll"}},
        {"one name twice", {{"TwinTwo", "a.dll"}, {"TwinOne", "b.dll"}}, {"Twin", "Twin"}, {"a.dll", "b.dll"}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no file of an earlier case is listed.
        TempDir dir;
        for (const auto& [plugin, name] : c.files) CopyFileA(Built(plugin).c_str(), (dir / name).c_str(), FALSE);
        // With and without the trailing backslash the paths must come out the same, with a single
        // delimiter.
        for (const auto& given : {dir.path(), dir.path() + "\\"}) {
            SCOPED_TRACE(std::string(c.what) + " in " + given);
            // The entries already there must survive, as the scan appends and does not clear.
            std::vector<std::string> names{"kept"}, paths{"kept"};
            EnumPlgs(given, names, paths);
            std::vector<std::string> expectedNames{"kept"}, expectedPaths{"kept"};
            // NullName adds an empty name rather than none, which keeps both lists in step: entry
            // i of one belongs to entry i of the other.
            expectedNames.insert(expectedNames.end(), c.names.begin(), c.names.end());
            for (const auto& name : c.listed) expectedPaths.push_back(dir / name);
            EXPECT_EQ(names, expectedNames);
            EXPECT_EQ(paths, expectedPaths);
        }
    }
    // The search finds nothing to open here, and the scan returns without raising an error.
    std::vector<std::string> names, paths;
    EnumPlgs(folder_ / "missing", names, paths);
    EXPECT_TRUE(names.empty() && paths.empty());
}

TEST_F(PlgSDKTest, ScanSkipsFoldersHiddenAndSystemFiles) {
    const auto hidden = Put("PeidSample", "a.dll");
    const auto system = Put("QUnpackSample", "b.dll");
    ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(CreateDirectoryA((folder_ / "c.dll").c_str(), nullptr));
    // Lies inside the folder named like a library, which therefore has to be created first. The
    // scan must neither load that folder nor look into it.
    Put("TwinOne", "c.dll\\d.dll");
    // Matches "*.dll", since the star may stand for nothing. It is tried like any ordinary file,
    // does not load and is not listed.
    Put(kTextFile, ".dll");
    const auto listed = Put("PeToolsSample", "e.dll");
    std::vector<std::string> names, paths;
    EnumPlgs(folder_.path(), names, paths);
    EXPECT_EQ(paths, std::vector<std::string>{listed});
    EXPECT_EQ(Loads("PeToolsSample"), 5);
    // Attributes are checked before anything is loaded, so the skipped files leave no trace in the
    // log.
    EXPECT_EQ(Loads("PeidSample") + Loads("QUnpackSample") + Loads("TwinOne"), 0);
    SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Each case also checks where the walk ended. "twin" stops at a.dll although d.dll has the same
// name, and a name nobody has leads through all five files to e.dll.
TEST_F(PlgSDKTest, FindPlgByNameTakesTheFirstMatchIgnoringAsciiCase) {
    const std::pair<std::string, std::string> files[] = {
        {"TwinTwo", "a.dll"}, {"PeToolsSample", "b.dll"},  {"NullName", "c.dll"},
        {"TwinOne", "d.dll"}, {"PeidAndQUnpack", "e.dll"},
    };
    for (const auto& [plugin, name] : files) Put(plugin, name);
    struct Case {
        // Must match in full apart from ASCII case: the trailing space in "Sample PeTools " is
        // enough to miss. An empty name is a name like any other and finds the library that
        // reports none.
        std::string name;
        std::string found;       // file name, or "" for none
        std::string lastLoaded;  // the walk stops at the match
    } cases[] = {
        {"Sample PeTools", "b.dll", "PeToolsSample"},
        {"sample petools", "b.dll", "PeToolsSample"},
        {"SAMPLE PETOOLS", "b.dll", "PeToolsSample"},
        {"twin", "a.dll", "TwinTwo"},
        {"", "c.dll", "NullName"},
        {"Both as QUnpack", "", "PeidAndQUnpack"},  // named by its Peid side
        {"Sample PeTools ", "", "PeidAndQUnpack"},
        {"Unknown", "", "PeidAndQUnpack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        EXPECT_EQ(FindPlgByName(c.name, folder_.path()), c.found.empty() ? "" : folder_ / c.found);
        const auto log = Log();
        // The last library to be freed is the last one the walk tried.
        EXPECT_EQ(log.empty() ? "" : log.back(), "detach " + c.lastLoaded);
    }
    EXPECT_EQ(FindPlgByName("Twin", folder_ / "missing"), "");
}

// The b.dll library passes the kind test, but its name query throws. The exception leaves the scan
// at once, so c.dll is not reached, even when it is the one being looked for.
TEST_F(PlgSDKTest, ScanErrorsEndTheScan) {
    Put("PeidSample", "a.dll");
    const auto withoutName = Put("PeidWithoutName", "b.dll");
    Put("PeToolsSample", "c.dll");
    std::vector<std::string> names, paths;
    EXPECT_EQ(ErrorOf([&] { EnumPlgs(folder_.path(), names, paths); }),
              "GetPeidPlgName -> GetProcAddress: " + withoutName);
    EXPECT_EQ(ErrorOf([&] { FindPlgByName("Sample PeTools", folder_.path()); }),
              "GetPeidPlgName -> GetProcAddress: " + withoutName);
    // What was found before the error stays in the caller's lists. The library that failed adds to
    // neither, because its name is queried before anything is appended.
    EXPECT_EQ(names, std::vector<std::string>{"Sample Peid"});
    EXPECT_EQ(paths, std::vector<std::string>{folder_ / "a.dll"});
    // Covers both scans, as the log was not cleared between them.
    EXPECT_EQ(Loads("PeToolsSample"), 0);
}

// Records how far the scan had got (lines in the plug-ins' log) when a posted message arrived.
std::string recordedLog;
// Global, like the log path, because a window procedure is a plain function and cannot reach the
// fixture's members.
std::vector<std::size_t> logSizesSeen;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) logSizesSeen.push_back(ReadLines(recordedLog).size());
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Shows that the scan itself pumps: the test runs no message loop, so the posted message can only
// be handled from within EnumPlgs.
TEST_F(PlgSDKTest, ScanProcessesPendingMessagesAfterEachFile) {
    Put("PeidSample", "a.dll");
    Put("QUnpackSample", "b.dll");
    // Set before the message is posted, since the window procedure reads the log through it.
    recordedLog = log_;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PlgSDKTestRecorder";
    RegisterClassA(&windowClass);
    const HWND window =
        CreateWindowA("PlgSDKTestRecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    ASSERT_TRUE(window);
    // Posting only queues the message. It waits until the scan flushes the queue after a.dll, when
    // the log holds two attach and detach pairs from the kind tests and attach, LoadDll, detach
    // from the name query: 2 + 2 + 3 = 7 lines. The flush after b.dll finds no second one, so a
    // single size is recorded.
    PostMessageA(window, WM_APP, 0, 0);
    std::vector<std::string> names, paths;
    EnumPlgs(folder_.path(), names, paths);
    // Handled once a.dll was done with (three loads, one name query), before b.dll was touched.
    EXPECT_EQ(logSizesSeen, std::vector<std::size_t>{7});
    DestroyWindow(window);
}

}  // namespace
