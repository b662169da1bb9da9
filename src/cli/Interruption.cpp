#include "cli/Interruption.h"

#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

std::atomic<bool> stopped{false};
std::atomic<int> caught{0};
int depth = 0;  // Interruptions in scope, one inside another
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
#endif
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];

#ifndef _WIN32
std::atomic<unsigned> came{0};  // a bit per signal of kSignals
std::atomic<const char*> removedWhenEnded{nullptr};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "read in a signal handler");
#endif

// Only the globals are touched: the handler may run on a stack the sanitizers do not know (as
// under qemu-user), and the first signal is the one to tell, a second at the same moment or not.
void NoteSignal(int signal) {
#ifndef _WIN32
    // A second Ctrl-C or SIGTERM ends the program at once, as it would have the first time,
    // once the file named for it is gone (unlink and sigaction may be called here).
    unsigned bit = 0;
    for (std::size_t i = 0; i < kCount; ++i)
        if (kSignals[i] == signal) bit = 1u << i;
    if (signal != SIGPIPE && (came.fetch_or(bit) & bit) != 0) {
        if (const char* path = removedWhenEnded.load()) unlink(path);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);  // delivered once this handler returns
        return;
    }
#endif
    if (caught.load() == 0) caught.store(signal);
    stopped.store(true);
}

}  // namespace

struct Interruption::Previous {
#ifdef _WIN32
    void (*handlers[kCount])(int);
#else
    struct sigaction actions[kCount];
#endif
};

Interruption::Interruption() : previous_(std::make_unique<Previous>()) {
    if (depth++ == 0) {
        stopped = false;
        caught = 0;
#ifndef _WIN32
        came = 0;
#endif
    }
    for (std::size_t i = 0; i < kCount; ++i) {
#ifdef _WIN32
        previous_->handlers[i] = std::signal(kSignals[i], NoteSignal);
        if (previous_->handlers[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
#else
        sigaction(kSignals[i], nullptr, &previous_->actions[i]);
        if (previous_->actions[i].sa_handler == SIG_IGN && kSignals[i] != SIGPIPE) continue;
        struct sigaction action {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes go on where the signal found them: the run stops between records.
        // A closed pipe says so again through EPIPE.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, nullptr);
#endif
    }
}

Interruption::~Interruption() {
    --depth;
    for (std::size_t i = 0; i < kCount; ++i) {
#ifdef _WIN32
        std::signal(kSignals[i], previous_->handlers[i]);
#else
        sigaction(kSignals[i], &previous_->actions[i], nullptr);
#endif
    }
}

const std::atomic<bool>& Interruption::Stop() { return stopped; }

int Interruption::Signal() { return caught.load(); }

#ifndef _WIN32
void Interruption::RemoveWhenEnded(const char* path) { removedWhenEnded.store(path); }
#endif

std::string Interruption::SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifndef _WIN32
    case SIGPIPE: return "SIGPIPE";
#endif
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace cli
