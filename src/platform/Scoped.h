#pragma once

// Owners of Win32 resources: each releases what it holds when it goes out of scope, so a
// throw releases everything on its way out. Move-only; get() lends the raw value.

#include <windows.h>
#include <shellapi.h>
#include <unknwn.h>

#include <utility>

// One owned value of a Win32 type. `Traits` names the type, the value that means "none",
// which values are held, and how a held value is released.
template <class Traits>
class ScopedResource {
public:
    using Type = typename Traits::Type;

    ScopedResource() = default;
    explicit ScopedResource(Type value) : value_(value) {}
    ~ScopedResource() { Reset(); }
    ScopedResource(ScopedResource&& other) noexcept : value_(std::exchange(other.value_, Traits::kNone)) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.value_, Traits::kNone));
        return *this;
    }
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;

    Type get() const { return value_; }
    bool valid() const { return Traits::Held(value_); }
    // Releases what is held, then holds `value`.
    void Reset(Type value = Traits::kNone) {
        if (valid()) Traits::Release(value_);
        value_ = value;
    }

private:
    Type value_ = Traits::kNone;
};

namespace scoped_traits {

// Kernel handles: CreateFile says "none" with INVALID_HANDLE_VALUE, most other calls with null.
struct Handle {
    using Type = HANDLE;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value && value != INVALID_HANDLE_VALUE; }
    static void Release(Type value) { CloseHandle(value); }
};

struct View {
    using Type = const void*;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value != nullptr; }
    static void Release(Type value) { UnmapViewOfFile(value); }
};

struct Drop {
    using Type = HDROP;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value != nullptr; }
    static void Release(Type value) { DragFinish(value); }
};

struct Library {
    using Type = HMODULE;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value != nullptr; }
    static void Release(Type value) { FreeLibrary(value); }
};

struct Find {
    using Type = HANDLE;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value && value != INVALID_HANDLE_VALUE; }
    static void Release(Type value) { FindClose(value); }
};

struct GdiObject {
    using Type = HGDIOBJ;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value != nullptr; }
    static void Release(Type value) { DeleteObject(value); }
};

struct MemoryDC {
    using Type = HDC;
    static constexpr Type kNone = nullptr;
    static bool Held(Type value) { return value != nullptr; }
    static void Release(Type value) { DeleteDC(value); }
};

}  // namespace scoped_traits

using ScopedHandle = ScopedResource<scoped_traits::Handle>;       // CloseHandle
using ScopedView = ScopedResource<scoped_traits::View>;           // UnmapViewOfFile
using ScopedDrop = ScopedResource<scoped_traits::Drop>;           // DragFinish
using ScopedLibrary = ScopedResource<scoped_traits::Library>;     // FreeLibrary
using ScopedFind = ScopedResource<scoped_traits::Find>;           // FindClose
using ScopedGdiObject = ScopedResource<scoped_traits::GdiObject>; // DeleteObject
using ScopedMemoryDC = ScopedResource<scoped_traits::MemoryDC>;   // DeleteDC (CreateCompatibleDC)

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
