#pragma once

#include <array>
#include <cstddef>

namespace core {

// What a thread keeps from one file to the next (caches, buffers): ThreadKept<T>() is the
// calling thread's T, made on first use. Each caller names a type of its own.
//
// MinGW-w64's GCC emulates thread-local storage and, as a thread ends, frees that storage before
// it runs the thread's thread_local destructors: a destructor then works on freed memory, which
// crashes once another thread has been handed it (seen under Wine: one run in ten of 15 threads
// hashing and reading signatures). There a kept object is made on the heap, reached through a
// pointer that needs no destructor, and given back by EndOfThread, which the program's own
// threads call as they end. Everywhere else it is a plain thread_local and EndOfThread does
// nothing.
#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#define QUARNEL_KEPT_ON_HEAP 1
namespace kept {
struct Entry {
    void** slot;
    void (*free)(void*);
};
inline constexpr std::size_t kMost = 16;  // more kept types than the program has
inline thread_local std::array<Entry, kMost> entries{};
inline thread_local std::size_t count = 0;
}  // namespace kept
#endif

template <typename T>
T& ThreadKept() {
#ifdef QUARNEL_KEPT_ON_HEAP
    thread_local void* object = nullptr;
    if (!object) {
        object = new T();
        if (kept::count < kept::kMost)
            kept::entries[kept::count++] = {&object, [](void* p) { delete static_cast<T*>(p); }};
    }
    return *static_cast<T*>(object);
#else
    thread_local T object;
    return object;
#endif
}

// Gives back what the calling thread keeps where its thread_local destructors cannot be trusted
// (see above); a later ThreadKept makes a new one.
inline void EndOfThread() {
#ifdef QUARNEL_KEPT_ON_HEAP
    while (kept::count > 0) {
        const auto entry = kept::entries[--kept::count];
        entry.free(*entry.slot);
        *entry.slot = nullptr;
    }
#endif
}

}  // namespace core
