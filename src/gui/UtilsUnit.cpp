/*
 * Gathers helpers for pumping messages, reading files with checks, recognising PE images, scanning
 * signatures and handling paths. Long work takes FlushMessages as its callback, so window handlers
 * can run in the middle of it, and a quit leaves it as a forms::Quitting exception. CheckedFile
 * turns failed opens, seeks and reads into InOutError, which IsPEFile and ScanSignatures let
 * through to their callers. ExpandFileName and ShortPathName report failure through their return
 * value instead.
 */
#include "gui/UtilsUnit.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <array>
#include <vector>

#include "core/HexText.h"
#include "core/PeImage.h"
#include "platform/ProgramPath.h"
#include "core/Signatures.h"
#include "forms/Application.h"

bool PumpMessage() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        // Taken here, the quit would be lost and the main loop would never end: it is posted
        // again, and whatever called the pump ends now instead of writing to closed windows.
        PostQuitMessage(static_cast<int>(msg.wParam));
        throw forms::Quitting{static_cast<int>(msg.wParam)};
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

// Returns once the queue is empty, so messages posted by the handlers it runs are handled in the
// same call. Callers must expect their state to change meanwhile.
void FlushMessages() {
    while (PumpMessage()) {
    }
}

// The cast keeps the bit pattern: -1 is formatted from 0xFFFFFFFF.
std::string HexDword(std::int32_t value) { return core::HexDword(static_cast<std::uint32_t>(value), FlushMessages); }

std::string BytesToHex(std::span<const std::uint8_t> buffer) { return core::BytesToHex(buffer, FlushMessages); }

std::string SubsystemName(std::uint16_t code) { return core::SubsystemName(code); }

// The share mode must allow the access other open handles already have: with FILE_SHARE_READ
// alone, a file someone holds open for writing raises error 32.
CheckedFile::CheckedFile(const std::string& path, DWORD shareMode)
    : handle_(
          CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!handle_.valid()) throw InOutError(static_cast<int>(GetLastError()));
}

// For example, 0x80000000 becomes -2147483648, which lies before the start of the file, so the
// call fails and raises. Seeking past the end succeeds; the next Read raises instead.
void CheckedFile::Seek(std::uint32_t position) {
    // A position of 2 GiB or more is a negative distance here, as the runtime's seek takes it.
    if (SetFilePointer(handle_.get(), static_cast<LONG>(position), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        throw InOutError(static_cast<int>(GetLastError()));
}

void CheckedFile::Read(void* buffer, DWORD count) {
    DWORD done = 0;
    if (!ReadFile(handle_.get(), buffer, count, &done, nullptr)) throw InOutError(static_cast<int>(GetLastError()));
    // At the end of a file ReadFile succeeds with fewer bytes, so the count needs its own check:
    // one byte left for a two-byte read raises 100.
    if (done < count) throw InOutError(100);
}

// Reads from the current position to the end. The size only reserves memory; the loop stops at a
// read of zero bytes, so a file that grows meanwhile is still read correctly.
std::string CheckedFile::ReadAll() {
    std::string text;
    LARGE_INTEGER size;
    if (GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) < SIZE_MAX)
        text.reserve(static_cast<std::size_t>(size.QuadPart));
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(handle_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr))
            throw InOutError(static_cast<int>(GetLastError()));
        if (done == 0) return text;
        text.append(chunk.data(), done);
    }
}

std::string ScanSignatures(const std::string& signsPath, HANDLE image, std::uint32_t offset) {
    if (!FileExists(signsPath)) return {};
    const auto text = CheckedFile(signsPath, FILE_SHARE_READ | FILE_SHARE_WRITE).ReadAll();

    // Positioned with the high half too, so an offset past 2 GiB reads nothing instead of
    // reading from wherever the file position was. Missing bytes compare as zero.
    std::vector<std::uint8_t> atEntry(core::kEntryBufferSize - 1);
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD got = 0;
    if (!SetFilePointerEx(image, position, nullptr, FILE_BEGIN) ||
        !ReadFile(image, atEntry.data(), static_cast<DWORD>(atEntry.size()), &got, nullptr))
        got = 0;
    atEntry.resize(got);
    // Both views borrow from text and atEntry, which must stay alive until the scan returns.
    return core::ScanSignatureFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                   core::ByteView(atEntry), FlushMessages);
}

// Follows the 32-bit offset stored at byte 60 to the PE signature. A wrong magic or a zero offset
// gives false, but a file too short for any of the three reads raises InOutError 100.
bool IsPEFile(const std::string& path) {
    CheckedFile file(path, FILE_SHARE_READ);
    std::uint16_t magic = 0;
    file.Read(&magic, sizeof magic);
    if (magic != core::kMzSignature) return false;
    std::uint32_t lfanew = 0;
    file.Seek(60);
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
    // The system allocated the buffer, so it is handed to release for freeing; the message is
    // copied out first.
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

// Passing -1 counts the terminator too: "abc" gives a length of 4, so size() is one more than the
// text. Use the result through c_str(). A failed conversion gives an empty text.
std::wstring Widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    return wide;
}

}  // namespace

// COM must be initialised on the calling thread, or creating the link fails and raises
// runtime_error.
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
    file->Load(Widen(path).c_str(), STGM_READ);
    link->Resolve(window, SLR_ANY_MATCH);
    link->GetPath(target.data(), MAX_PATH, &found, SLGP_UNCPRIORITY);
    target.back() = '\0';
    const std::string resolved = target.data();
    return resolved.empty() ? ExpandFileName(path) : resolved;
}

// The first call counts the terminator, the second does not: for "C:\x\a.txt" they return 11 and
// 10. A second result that no longer fits is dropped and the path comes back unchanged.
std::string ExpandFileName(const std::string& path) {
    const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::string full(length, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
    full.resize(written < length ? written : 0);
    return full.empty() ? path : full;
}

// Unlike ExpandFileName, failure gives an empty text, as for a path that does not exist.
std::string ShortPathName(const std::string& path) {
    const DWORD length = GetShortPathNameA(path.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::string shortPath(length, '\0');
    const DWORD written = GetShortPathNameA(path.c_str(), shortPath.data(), length);
    if (written == 0 || written >= length) return {};
    shortPath.resize(written);
    return shortPath;
}

std::string ProgramFolder() {
    // In the 8-bit code page, as every other path of the program.
    const std::wstring path = ProgramPath().native();
    const auto length = static_cast<int>(path.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, path.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, path.data(), length, narrow.data(), size, nullptr, nullptr);
    // Keeps the trailing separator, so names can be appended directly: "C:\App\q.exe" gives
    // "C:\App\". With no separator, npos + 1 wraps to 0 and the result is empty.
    return narrow.substr(0, narrow.find_last_of("\\/") + 1);
}

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all bits set, the directory bit included, so without the first test a
    // missing path would pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
