#include "gui/PluginHost.h"

#include <stdexcept>

#include "gui/UtilsUnit.h"

namespace {

// The exports, typed once. Every one of them uses the Windows API calling convention.
using NameFn = const char*(WINAPI*)();
using PeidRunFn = std::uint32_t(WINAPI*)(HWND, const char*, std::uint32_t, void*);
using PeToolsRunFn = std::uint32_t(WINAPI*)(HWND);
using QUnpackRunFn = void(WINAPI*)(HWND);

// The fixed third argument of every Peid run.
constexpr std::uint32_t kPeidMagic = 0x50456944;

HWND ownerWindow = nullptr;

// A library loaded for the length of one test, name query or run. LoadLibraryA("") searches
// for ".dll" along the library path and may find something that was never meant as a plug-in,
// so the empty path simply does not load.
ScopedLibrary LoadPlugin(const std::string& path) {
    return ScopedLibrary(path.empty() ? nullptr : LoadLibraryA(path.c_str()));
}

// Through void (*)(): gcc's -Wcast-function-type accepts no direct cast from FARPROC.
template <class Fn>
Fn Export(const ScopedLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library.get(), name)));
}

bool ExportsFunction(const std::string& path, const char* name) {
    const ScopedLibrary library = LoadPlugin(path);
    return library.valid() && GetProcAddress(library.get(), name) != nullptr;
}

// Loads the library, looks up `exportName` and hands it to `call`; the library is freed on
// every way out, a throw included.
template <class Fn, class Call>
auto CallExport(const char* routine, const std::string& path, const char* exportName, Call call) {
    const ScopedLibrary library = LoadPlugin(path);
    if (!library.valid()) throw std::runtime_error(std::string(routine) + " -> LoadLibrary: " + path);
    const auto function = Export<Fn>(library, exportName);
    if (!function) throw std::runtime_error(std::string(routine) + " -> GetProcAddress: " + path);
    return call(function);
}

std::string QueryName(const char* routine, const std::string& path, const char* exportName) {
    return CallExport<NameFn>(routine, path, exportName, [](NameFn name) {
        // The text belongs to the plug-in and goes away with it: copy it now.
        const char* text = name();
        return text ? std::string(text) : std::string();
    });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Plug-in names are 8-bit texts in whatever code page the plug-in chose; only ASCII letters
// fold, so the match does not depend on the user's locale.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Hands the full path of each ordinary "*.dll" file in `dir` to `visit` until it returns true.
template <class Visit>
void WalkLibraries(const std::string& dir, Visit visit) {
    constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // Windows takes "/" as a delimiter as well; doubling it would only make the paths odd.
    const bool delimited = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
    const std::string folder = delimited ? dir : dir + "\\";
    WIN32_FIND_DATAA entry;
    const ScopedFind search(FindFirstFileA((folder + "*.dll").c_str(), &entry));
    if (!search.valid()) return;
    do {
        if (entry.dwFileAttributes & kNotOrdinary) continue;
        if (visit(folder + entry.cFileName)) return;
        // Loading libraries takes a while; keep the windows alive between files.
        FlushMessages();
    } while (FindNextFileA(search.get(), &entry));
}

}  // namespace

HWND PluginOwnerWindow() { return ownerWindow; }
void SetPluginOwnerWindow(HWND window) { ownerWindow = window; }

bool IsPeidPlg(const std::string& path) { return ExportsFunction(path, "DoMyJob"); }
bool IsPeToolsPlg(const std::string& path) { return ExportsFunction(path, "StartPTPlugin"); }
bool IsQUnpackPlg(const std::string& path) { return ExportsFunction(path, "StartPlugin"); }

std::string GetPeidPlgName(const std::string& path) { return QueryName("GetPeidPlgName", path, "LoadDll"); }
std::string GetPeToolsPlgName(const std::string& path) {
    return QueryName("GetPeToolsPlgName", path, "GetPTPluginName");
}
std::string GetQUnpackPlgName(const std::string& path) { return QueryName("GetQUnpackPlgName", path, "GetPluginName"); }

std::uint32_t ExecPeidPlg(const std::string& path, const std::string& target) {
    // c_str() of an empty text is "", never null: plug-ins may read the target unchecked.
    return CallExport<PeidRunFn>("ExecPeidPlg", path, "DoMyJob", [&](PeidRunFn run) {
        return run(PluginOwnerWindow(), target.c_str(), kPeidMagic, nullptr);
    });
}

std::uint32_t ExecPeToolsPlg(const std::string& path) {
    return CallExport<PeToolsRunFn>("ExecPeToolsPlg", path, "StartPTPlugin",
                                    [](PeToolsRunFn run) { return run(PluginOwnerWindow()); });
}

void ExecQUnpackPlg(const std::string& path) {
    CallExport<QUnpackRunFn>("ExecQUnpackPlg", path, "StartPlugin", [](QUnpackRunFn run) { run(PluginOwnerWindow()); });
}

std::optional<PluginKind> GetPlgKind(const std::string& path) {
    if (IsPeidPlg(path)) return PluginKind::Peid;
    if (IsPeToolsPlg(path)) return PluginKind::PeTools;
    if (IsQUnpackPlg(path)) return PluginKind::QUnpack;
    return std::nullopt;
}

bool IsPlg(const std::string& path) { return GetPlgKind(path).has_value(); }

std::string GetPlgName(const std::string& path) {
    const auto kind = GetPlgKind(path);
    if (!kind) return {};
    switch (*kind) {
    case PluginKind::Peid: return GetPeidPlgName(path);
    case PluginKind::PeTools: return GetPeToolsPlgName(path);
    case PluginKind::QUnpack: return GetQUnpackPlgName(path);
    }
    return {};
}

bool ExecPlg(const std::string& path, const std::string& target) {
    const auto kind = GetPlgKind(path);
    if (!kind) return false;
    switch (*kind) {
    case PluginKind::Peid: ExecPeidPlg(path, target); break;
    case PluginKind::PeTools: ExecPeToolsPlg(path); break;
    case PluginKind::QUnpack: ExecQUnpackPlg(path); break;
    }
    return true;
}

void EnumPlgs(const std::string& dir, std::vector<std::string>& names, std::vector<std::string>& paths) {
    WalkLibraries(dir, [&](const std::string& path) {
        if (IsPlg(path)) {
            // Name first: a failing name query must not leave a path without its name.
            names.push_back(GetPlgName(path));
            paths.push_back(path);
        }
        return false;
    });
}

std::string FindPlgByName(const std::string& name, const std::string& dir) {
    std::string found;
    WalkLibraries(dir, [&](const std::string& path) {
        if (IsPlg(path) && EqualIgnoringAsciiCase(GetPlgName(path), name)) found = path;
        return !found.empty();
    });
    return found;
}
