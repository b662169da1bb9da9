#pragma once

// The signals that end a run early: Ctrl-C (SIGINT), SIGTERM, and a closed output pipe
// (SIGPIPE). While an Interruption is in scope they only note that they came, and the run
// stops at the next record boundary: every record written is whole, and the run says how far
// it got.

#include <atomic>
#include <csignal>
#include <memory>
#include <string>

namespace cli {

class Interruption {
public:
    // Takes the signals over, but for one the program was started to ignore (a background
    // job's SIGINT), which stays ignored. One made inside another goes on from what the outer
    // one noted: a signal that came before the inner one is not forgotten.
    Interruption();
    ~Interruption();  // gives them back as they were
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // Set by the first of the signals; read from any thread.
    static const std::atomic<bool>& Stop();
    // The first signal that came, or 0.
    static int Signal();
    // "SIGINT", "SIGTERM", "SIGPIPE"; the number for another.
    static std::string SignalName(int signal);
#ifndef _WIN32
    // While `path` is set (nullptr: none), a second SIGINT or SIGTERM, which ends the program
    // at once, removes that file first: an output's temporary is not left behind. The text
    // must outlive the setting. (On Windows a second Ctrl-C ends the program as it is.)
    static void RemoveWhenEnded(const char* path);
#endif

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

}  // namespace cli
