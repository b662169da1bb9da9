#include "MainUnit.h"

#include "UtilsUnit.h"

core::NtHeaders32 NtHeaders;
std::string SignsPath;
std::string PluginsDir;

namespace {

// A read-only view of a whole file, unmapped on every way out.
class ScopedView {
public:
    explicit ScopedView(const void* view) : view_(view) {}
    ~ScopedView() {
        if (view_) UnmapViewOfFile(view_);
    }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;
    const std::uint8_t* get() const { return static_cast<const std::uint8_t*>(view_); }

private:
    const void* view_;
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
    const ScopedHandle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, static_cast<DWORD>(size.QuadPart >> 32),
                                                  static_cast<DWORD>(size.QuadPart), nullptr));
    if (!mapping.valid()) return;
    const ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size.QuadPart)));
    if (!view.get()) return;

    const core::ByteView bytes({view.get(), static_cast<std::size_t>(size.QuadPart)});
    const std::string signsPath = SignsPath;  // a nested reload may not change it, but be sure
    core::Analyze(bytes, NtHeaders, display, FlushMessages, [&](std::uint32_t offset) -> std::string {
        if (!FileExists(signsPath)) return "Signs.txt not found!";
        return ScanSignatures(signsPath, file.get(), offset);
    });
}
