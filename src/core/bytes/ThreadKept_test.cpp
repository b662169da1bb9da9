#include "core/bytes/ThreadKept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> made{0}, given{0};

struct Counted {
    Counted() { ++made; }
    ~Counted() { ++given; }
    std::string text;  // a destructor that touches its memory, as the program's kept objects do
};

// Each thread has its own kept object, and each is given back once the thread is done with it:
// by EndOfThread where thread_local destructors cannot be trusted, by the thread's end elsewhere.
// Many rounds of threads that end while others allocate: where a destructor ran on freed
// memory, this is what crashed.
TEST(ThreadKept, EachThreadItsOwnGivenBackAtItsEnd) {
    made = 0;
    given = 0;
    constexpr int kRounds = 100;
    constexpr std::size_t kThreads = 4;
    std::atomic<int> mixed{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &mixed] {
                auto& kept = core::ThreadKept<Counted>();
                kept.text.assign(200 + t, static_cast<char>('a' + static_cast<int>(t)));
                std::vector<std::string> churn(64, std::string(300, 'x'));  // memory handed out meanwhile
                if (core::ThreadKept<Counted>().text !=
                    std::string(200 + t, static_cast<char>('a' + static_cast<int>(t))))
                    ++mixed;
                core::EndOfThread();
            });
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(made.load(), kRounds * static_cast<int>(kThreads));
    EXPECT_EQ(given.load(), kRounds * static_cast<int>(kThreads));
}

#ifdef QUARNEL_KEPT_ON_HEAP
// After EndOfThread a thread that goes on gets a new object, not the one given back.
TEST(ThreadKept, AfterTheEndANewOne) {
    std::thread([] {
        core::ThreadKept<Counted>().text = "kept";
        core::EndOfThread();
        EXPECT_EQ(core::ThreadKept<Counted>().text, "");
        core::EndOfThread();
    }).join();
}
#endif

}  // namespace
