// A plug-in for the host's tests. Its build defines choose the exports (PEID, PETOOLS, QUNPACK
// for the run exports, PEID_NAME, PETOOLS_NAME, QUNPACK_NAME for the name exports and the
// names they return) and PLUGIN_ID, the word it signs its log lines with. Every load, unload
// and call appends one line to the file named by QUARNEL_PLUGIN_LOG, so a test can check the
// arguments, the order of calls and that each load was matched by an unload.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/Scoped.h"

namespace {

// Builds one log line in a fixed buffer; the plug-in uses nothing of the C++ runtime.
class LogLine {
public:
    explicit LogLine(const char* event) { (*this << event << " " << PLUGIN_ID); }

    LogLine& operator<<(const char* text) {
        while (*text && size_ < sizeof text_ - 1) text_[size_++] = *text++;
        return *this;
    }
    LogLine& Hex(std::uintptr_t value) {
        char digits[2 * sizeof value + 1] = {};
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value % 16];
            value /= 16;
        } while (value);
        *this << " 0x";
        while (count) {
            const char digit[2] = {digits[--count], 0};
            *this << digit;
        }
        return *this;
    }

    ~LogLine() {
        char path[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("QUARNEL_PLUGIN_LOG", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return;
        const ScopedHandle file(CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return;
        text_[size_++] = '\n';
        DWORD written = 0;
        WriteFile(file.get(), text_, static_cast<DWORD>(size_), &written, nullptr);
    }

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

private:
    char text_[1024] = {};
    std::size_t size_ = 0;
};

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

// Every export of the three kinds, declared once; each build defines those it chooses.
EXPORT std::uint32_t WINAPI DoMyJob(HWND owner, const char* target, std::uint32_t magic, void* reserved);
EXPORT const char* WINAPI LoadDll();
EXPORT std::uint32_t WINAPI StartPTPlugin(HWND owner);
EXPORT const char* WINAPI GetPTPluginName();
EXPORT void WINAPI StartPlugin(HWND owner);
EXPORT const char* WINAPI GetPluginName();
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogLine("attach");
    if (reason == DLL_PROCESS_DETACH) LogLine("detach");
    return TRUE;
}

// What the run exports return, so a test can tell the host passes it on.
constexpr std::uint32_t kPeidResult = 0xC0DE0001;
constexpr std::uint32_t kPeToolsResult = 0xC0DE0002;

#ifdef PEID
EXPORT std::uint32_t WINAPI DoMyJob(HWND owner, const char* target, std::uint32_t magic, void* reserved) {
    LogLine line("DoMyJob");
    line.Hex(reinterpret_cast<std::uintptr_t>(owner)) << " [" << (target ? target : "(null)") << "]";
    line.Hex(magic) << (reserved ? " reserved" : " null");
    return kPeidResult;
}
#endif
#ifdef PEID_NAME
EXPORT const char* WINAPI LoadDll() {
    LogLine("LoadDll");
    return PEID_NAME;
}
#endif

#ifdef PETOOLS
EXPORT std::uint32_t WINAPI StartPTPlugin(HWND owner) {
    LogLine("StartPTPlugin").Hex(reinterpret_cast<std::uintptr_t>(owner));
    return kPeToolsResult;
}
#endif
#ifdef PETOOLS_NAME
EXPORT const char* WINAPI GetPTPluginName() {
    LogLine("GetPTPluginName");
    return PETOOLS_NAME;
}
#endif

#ifdef QUNPACK
EXPORT void WINAPI StartPlugin(HWND owner) { LogLine("StartPlugin").Hex(reinterpret_cast<std::uintptr_t>(owner)); }
#endif
#ifdef QUNPACK_NAME
EXPORT const char* WINAPI GetPluginName() {
    LogLine("GetPluginName");
    return QUNPACK_NAME;
}
#endif
