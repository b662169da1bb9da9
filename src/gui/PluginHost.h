#pragma once

// The plug-in host: recognises plug-in libraries of the Peid, PeTools and QUnpack kinds by
// their exports, asks them for their display names and runs them. No library stays loaded:
// every test, name query and run loads the library, uses it and frees it again.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// In precedence order: a library exporting the test functions of several kinds is the first.
enum class PluginKind { Peid, PeTools, QUnpack };

// The window handle plug-ins are given as their owner: the program's top-level application
// window, which start-up hands over once it exists. Null until then.
HWND PluginOwnerWindow();
void SetPluginOwnerWindow(HWND window);

// Whether the library at `path` loads and exports the kind's test function. A library that
// does not load is no plug-in; nothing is raised.
bool IsPeidPlg(const std::string& path);
bool IsPeToolsPlg(const std::string& path);
bool IsQUnpackPlg(const std::string& path);

// The display name the library reports, copied before it is freed; empty when the plug-in
// gives a null pointer. Raise std::runtime_error "<routine> -> LoadLibrary: <path>" or
// "<routine> -> GetProcAddress: <path>", `path` exactly as given.
std::string GetPeidPlgName(const std::string& path);
std::string GetPeToolsPlgName(const std::string& path);
std::string GetQUnpackPlgName(const std::string& path);

// Run the plug-in with the owner window (and for the Peid kind the target path) and return
// what it returns. Errors as for the name queries.
std::uint32_t ExecPeidPlg(const std::string& path, const std::string& target);
std::uint32_t ExecPeToolsPlg(const std::string& path);
void ExecQUnpackPlg(const std::string& path);

// The first kind, in precedence order, whose test holds; tested afresh on every call.
std::optional<PluginKind> GetPlgKind(const std::string& path);
bool IsPlg(const std::string& path);
// The name query of the library's kind; empty for a library that is no plug-in.
std::string GetPlgName(const std::string& path);
// Runs the plug-in as its kind's run routine does; false, running nothing, when it is none.
bool ExecPlg(const std::string& path, const std::string& target);

// Appends, in step, the display name and the full path of every plug-in among the ordinary
// "*.dll" files in `dir`, in the order the file system lists them. Pending window messages are
// processed after each file. A missing folder lists nothing; errors of a name query end the
// scan and reach the caller.
void EnumPlgs(const std::string& dir, std::vector<std::string>& names, std::vector<std::string>& paths);
// The full path of the first plug-in in `dir`, in the same order, whose display name equals
// `name` ignoring ASCII case; empty when there is none.
std::string FindPlgByName(const std::string& name, const std::string& dir);
