#include "gui/FileProbe.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "core/format/PeFormat.h"
#include "gui/CheckedFile.h"
#include "gui/Paths.h"
#include "platform/Scoped.h"

bool IsPEFile(const std::string& path) {
    CheckedFile file(path, FILE_SHARE_READ);
    std::uint16_t magic = 0;
    file.Read(&magic, sizeof magic);
    // Tested before anything further is read, so a two-byte file without the signature is answered
    // with false and does not fail as too short.
    if (magic != core::kMzSignature) return false;
    std::uint32_t lfanew = 0;
    file.Seek(core::kDosNtHeadersOffset);
    file.Read(&lfanew, sizeof lfanew);
    if (lfanew == 0) return false;
    std::uint32_t signature = 0;
    file.Seek(lfanew);
    file.Read(&signature, sizeof signature);
    return signature == core::kPeSignature;
}

namespace {

std::string OleErrorText(HRESULT status) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // The system allocated this buffer with LocalAlloc; it gets its owner before the copy below,
    // which may throw.
    const ScopedLocal release(text);
    std::string message = length ? std::string(text, length) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.empty()) {
        char fallback[32];
        snprintf(fallback, sizeof fallback, "OLE error %.8lx", static_cast<unsigned long>(status));
        message = fallback;
    }
    return message;
}

}  // namespace

std::string ResolveShortcut(HWND window, const std::string& path) {
    ComPtr<IShellLinkA> link;
    const HRESULT created =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out());
    if (FAILED(created)) throw std::runtime_error(OleErrorText(created));
    ComPtr<IPersistFile> file;
    const HRESULT persist = link->QueryInterface(IID_IPersistFile, file.Out());
    if (FAILED(persist)) throw std::runtime_error(OleErrorText(persist));

    // A path that is no shortcut fails to load and reports no target: that is the answer.
    std::array<char, MAX_PATH> target{};
    WIN32_FIND_DATAA found{};
    file->Load(WidePath(path).c_str(), STGM_READ);
    link->Resolve(window, SLR_ANY_MATCH);
    link->GetPath(target.data(), MAX_PATH, &found, SLGP_UNCPRIORITY);
    target.back() = '\0';
    const std::string resolved = target.data();
    return resolved.empty() ? ExpandFileName(path) : resolved;
}
