/*
 * Gives tests a scratch folder that lasts as long as its TempDir object, ways to put files into
 * it, the running program's path and a way to save Shell shortcuts. Paths are ANSI strings joined
 * with backslashes. SaveShortcut needs COM initialised on the calling thread.
 */
#pragma once

// Helpers for the tests that run under Wine: a scratch folder and files written into it.

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Scoped.h"

namespace testing_win {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // The process number separates test programs running at once, and the counter separates
        // folders made within one process.
        static int counter = 0;
        path_ = std::string(base) + "quarnel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters in a destructor;
        // a file still held open can leave the folder behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto full = *this / name;
        // Lets name contain subfolders, as in "a\\b.bin".
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        // The temporary stream closes at the end of the statement, so the file is flushed before
        // its path is returned.
        std::ofstream(full, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return full;
    }
    std::string Write(const std::string& name, const std::string& text) const {
        return Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

private:
    std::string path_;
};

inline std::string ThisProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Saves a Shell shortcut to `target` at `linkPath`, as Explorer would.
inline void SaveShortcut(const std::string& target, const std::string& linkPath) {
    ComPtr<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out())))
        throw std::runtime_error("no Shell link object");
    link->SetPath(target.c_str());
    ComPtr<IPersistFile> file;
    link->QueryInterface(IID_IPersistFile, file.Out());
    // Widens character by character without a code page conversion, so linkPath must be plain
    // ASCII.
    const std::wstring wide(linkPath.begin(), linkPath.end());
    const HRESULT saved = file ? file->Save(wide.c_str(), TRUE) : E_FAIL;
    if (FAILED(saved)) throw std::runtime_error("cannot save the shortcut " + linkPath);
}

}  // namespace testing_win
