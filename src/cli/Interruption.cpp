#include "cli/Interruption.h"

#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace cli {
namespace {

std::atomic<bool> stopped{false};
std::atomic<int> caught{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

// Only the globals are touched: the handler may run on a stack the sanitizers do not know (as
// under qemu-user), and the first signal is the one to tell, a second at the same moment or not.
void NoteSignal(int signal) {
    if (caught.load() == 0) caught.store(signal);
    stopped.store(true);
}

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
#endif
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];

}  // namespace

struct Interruption::Previous {
#ifdef _WIN32
    void (*handlers[kCount])(int);
#else
    struct sigaction actions[kCount];
#endif
};

Interruption::Interruption() : previous_(std::make_unique<Previous>()) {
    stopped = false;
    caught = 0;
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
        // A second Ctrl-C or SIGTERM ends the program at once, as it would have the first
        // time; a closed pipe says so again through EPIPE.
        action.sa_flags =
            static_cast<int>(SA_RESTART | (kSignals[i] == SIGPIPE ? 0u : static_cast<unsigned>(SA_RESETHAND)));
        sigaction(kSignals[i], &action, nullptr);
#endif
    }
}

Interruption::~Interruption() {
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
