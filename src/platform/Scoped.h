#pragma once

// Owners of Win32 resources: each releases what it holds when it goes out of scope, so a
// throw releases everything on its way out. Move-only; get() lends the raw value.

#include <windows.h>
#include <shellapi.h>
#include <unknwn.h>
#include <uxtheme.h>

#include <utility>

// One owned value of a Win32 type, released by `Close` at the end. Win32 says "none" with
// null, and CreateFile and FindFirstFile with INVALID_HANDLE_VALUE: neither is released.
template <class T, class Close>
class ScopedResource {
public:
    ScopedResource() = default;
    explicit ScopedResource(T value) : value_(value) {}
    ~ScopedResource() { Reset(); }
    ScopedResource(ScopedResource&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.value_, nullptr));
        return *this;
    }
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;

    T get() const { return value_; }
    bool valid() const { return value_ != nullptr && value_ != INVALID_HANDLE_VALUE; }
    // Releases what is held, then holds `value`.
    void Reset(T value = nullptr) {
        if (valid()) Close()(value_);
        value_ = value;
    }

private:
    T value_ = nullptr;
};

namespace scoped_close {
struct Handle {
    void operator()(HANDLE value) const { CloseHandle(value); }
};
struct View {
    void operator()(const void* value) const { UnmapViewOfFile(value); }
};
struct Drop {
    void operator()(HDROP value) const { DragFinish(value); }
};
struct Library {
    void operator()(HMODULE value) const { FreeLibrary(value); }
};
struct Find {
    void operator()(HANDLE value) const { FindClose(value); }
};
struct GdiObject {
    void operator()(HGDIOBJ value) const { DeleteObject(value); }
};
struct MemoryDC {
    void operator()(HDC value) const { DeleteDC(value); }
};
struct Local {
    void operator()(HLOCAL value) const { LocalFree(value); }
};
struct Theme {
    void operator()(HTHEME value) const { CloseThemeData(value); }
};
}  // namespace scoped_close

using ScopedHandle = ScopedResource<HANDLE, scoped_close::Handle>;
using ScopedView = ScopedResource<const void*, scoped_close::View>;  // MapViewOfFile
using ScopedDrop = ScopedResource<HDROP, scoped_close::Drop>;
using ScopedLibrary = ScopedResource<HMODULE, scoped_close::Library>;
using ScopedFind = ScopedResource<HANDLE, scoped_close::Find>;  // FindFirstFile
using ScopedGdiObject = ScopedResource<HGDIOBJ, scoped_close::GdiObject>;
using ScopedFont = ScopedResource<HFONT, scoped_close::GdiObject>;
using ScopedMemoryDC = ScopedResource<HDC, scoped_close::MemoryDC>;  // CreateCompatibleDC
using ScopedTheme = ScopedResource<HTHEME, scoped_close::Theme>;     // OpenThemeData
using ScopedLocal = ScopedResource<HLOCAL, scoped_close::Local>;  // what FormatMessage and CommandLineToArgvW allocate

// A window's device context (the screen's for a null window), released to that window.
class ScopedGetDC {
public:
    explicit ScopedGetDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~ScopedGetDC() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    ScopedGetDC(const ScopedGetDC&) = delete;
    ScopedGetDC& operator=(const ScopedGetDC&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// A window's painting, from BeginPaint to EndPaint.
class ScopedPaint {
public:
    explicit ScopedPaint(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~ScopedPaint() { EndPaint(window_, &paint_); }
    ScopedPaint(const ScopedPaint&) = delete;
    ScopedPaint& operator=(const ScopedPaint&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// An object selected into a device context; the one it replaced is selected again at the end.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (previous_) SelectObject(dc_, previous_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A COM interface pointer, released at the end. Filled through Out() by the calls that create
// or query an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (ptr_) ptr_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // For the void** of CoCreateInstance and QueryInterface; anything held is released first.
    void** Out() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
        return reinterpret_cast<void**>(&ptr_);
    }

private:
    T* ptr_ = nullptr;
};
