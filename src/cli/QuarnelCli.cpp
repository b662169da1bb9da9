// quarnel-cli: analyses PE files as the program's windows do and writes what it found as
// readable text, JSON lines, CSV or one line per file; folders are scanned in parallel with
// the results in input order. Also turns a PEiD-format database into signature lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/ProgramPath.h"
#include "platform/Scoped.h"
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/Batch.h"
#include "cli/Command.h"
#include "record/TrustCheck.h"
#include "cli/Terminal.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

// A build that looks for leaks (AddressSanitizer's or LeakSanitizer's) frees all it made.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define QUARNEL_LOOKS_FOR_LEAKS
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QUARNEL_LOOKS_FOR_LEAKS
#endif
#endif

#ifdef _WIN32

namespace {

// A crash ends the run with exit status 1 and a word on standard error, not Wine's crash
// report on standard output and a status that says nothing failed. Nothing here takes a lock
// (the C runtime's streams, the heap): the crashed thread may hold one.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    char text[160];
    const auto* record = exception ? exception->ExceptionRecord : nullptr;
    const auto code = record ? record->ExceptionCode : 0;
    // Where, as an offset into the program when it lies there (what a bug report needs to find
    // the line with the build's map), else as an address in a library.
    const auto at = reinterpret_cast<std::uintptr_t>(record ? record->ExceptionAddress : nullptr);
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    const bool inProgram = base != 0 && at >= base && at - base < (std::uintptr_t{1} << 30);
    const int length =
        std::snprintf(text, sizeof text, "quarnel-cli: crashed (exception 0x%08lX at %s0x%llX); the run stops\n",
                      static_cast<unsigned long>(code), inProgram ? "quarnel-cli.exe+" : "",
                      static_cast<unsigned long long>(inProgram ? at - base : at));
    DWORD written = 0;
    if (length > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::min<int>(length, sizeof text - 1)),
                  &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main() {
    // The wide command line: names in any script survive, not only the ANSI code page's.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    const ScopedLocal release(wide);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i) arguments.push_back(cli::PathText(std::filesystem::path(wide[i])));
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // Asked by another quarnel-cli to judge files' signatures apart.
    if (wide && count == 2 && std::wstring_view(wide[1]) == cli::kTrustCheckArgument)
        return cli::AnswerTrustChecks(stdin, stdout);
    // What is written is UTF-8; a console shows it as such while the program runs.
    const bool console = cli::IsTerminal(stdout) || cli::IsTerminal(stderr);
    const UINT consolePage = GetConsoleOutputCP();
    if (console) SetConsoleOutputCP(CP_UTF8);
    SetUnhandledExceptionFilter(ReportCrash);
    // Where the system's library crashes on a file's signature, only that file's record is lost.
    if (const auto program = ProgramPath(); !program.empty()) cli::JudgeSignaturesApart(program);
    int status = 1;
    try {
        status = cli::RunCommand(std::move(arguments), stdin, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-cli: %s\n", e.what());
    }
    if (console) SetConsoleOutputCP(consolePage);
    return status;
}

#else

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A batch formats records of a few KB to a few MB (a DLL with thousands of exports), one
    // after another. By default glibc maps each large block afresh and gives freed memory back
    // at once, so every large record touched new pages again: on a virtual machine a first
    // touch costs some 12 µs, and the faults made up a fifth of a run with the image details.
    // Kept in the heap, freed blocks are reused; the peak stays what the largest record needs.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Each worker thread has a heap of its own, which glibc makes usable (mprotect) a few
    // pages at a time as the thread's records grow: at 15 threads some 7,700 calls, each under
    // the process's memory-map lock, on which every other thread's first touch of a page
    // waited; the run took 0.30 s where 0.18 s sufficed. A thread's heap starts with 16 MB
    // usable; the pages are still only taken when touched.
    mallopt(M_TOP_PAD, 16 << 20);
#endif
#if !defined(QUARNEL_LOOKS_FOR_LEAKS)
    // The process ends when the run returns: its memory goes back to the system at once.
    cli::LeaveRunMemoryToExit();
#endif
    try {
        return cli::RunCommand(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-cli: %s\n", e.what());
        return 1;
    }
}

#endif
