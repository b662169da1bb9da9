#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/bytes/ThreadKept.h"

namespace record {

// The steps of an ordered run whose results stay in place: `work(i, slot)` fills a slot on a
// worker thread, `emit(i, slot)` hands it over on the calling thread in index order (false
// stops the run), and a slot emitted is kept as it is until `flush` has returned, so that
// emit may point at it instead of copying it. The slots live as long as the run and are
// reused: a slot's text keeps its buffer from one result to the next, and nothing a worker
// made is freed on another thread (which would take that thread's allocator lock).
template <typename Result>
struct OrderedSteps {
    std::function<void(std::size_t, Result&)> work;
    std::function<bool(std::size_t, Result&)> emit;
    // Called before the emitting thread waits, every quarter of the window and at the end;
    // false stops the run.
    std::function<bool()> flush;
    // What a result weighs against byteLimit; results being worked on count as the largest
    // result so far.
    std::function<std::size_t(const Result&)> bytes;
    std::size_t byteLimit = std::size_t{64} << 20;
    // Called on the emitting thread between results: true stops the run there.
    std::function<bool()> interrupted;
    // Called on each worker thread before its first item.
    std::function<void()> workerStarts;
    // When the emitting thread has caught up: how many results it waits for before it is woken
    // (1: each as soon as it and those before it are done). Woken for each result, it would
    // cost a wake-up and a sleep of two threads per file where the workers are few: at 2
    // threads some 65,000 of them over 350,000 small files, a third of the run's time.
    std::size_t gather = 1;
    // The slots are left to the system at the end instead of freed one by one: for a process
    // that ends once the run returns (at 15 threads some 7,700 slots, freed into the heaps of
    // the threads that made them, 2 to 3 ms after the last record).
    bool leaveSlots = false;
};

// Runs steps.work over 0 .. count - 1 on `threads` threads and steps.emit in index order on
// the calling thread. Finished results wait for their turn within a window of items and
// byteLimit bytes: a slow item holds back only that much.
//
// No lock is taken item by item: a worker takes a run of consecutive items with one atomic
// exchange, as many as take it some 50 µs by its own measure (one at a time for large
// files), marks each result done as it finishes, and wakes the emitting thread only when that
// thread waits for this very item. The emitting thread takes every result that is there in
// order without a lock and lets the workers reuse the slots after `flush`.
template <typename Result>
void RunOrdered(std::size_t count, unsigned threads, const OrderedSteps<Result>& steps) {
    const auto stopHere = [&] { return steps.interrupted && steps.interrupted(); };
    if (threads <= 1 || count <= 1) {
        constexpr std::size_t kSerialWindow = 64;
        std::vector<Result> slots(std::min(count, kSerialWindow));
        for (std::size_t i = 0; i < count; ++i) {
            if (stopHere()) break;
            auto& slot = slots[i % slots.size()];
            steps.work(i, slot);
            if (stopHere()) break;  // and the item it cut short is not handed over
            if (!steps.emit(i, slot)) break;
            if ((i + 1) % slots.size() == 0 && steps.flush && !steps.flush()) return;
        }
        if (steps.flush) steps.flush();
        return;
    }
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    constexpr std::size_t kMostTaken = 16;
    constexpr auto kTakenFor = std::chrono::microseconds(50);
    constexpr auto kGatherWait = std::chrono::milliseconds(1);
    // Room for 32 times what the threads can have in hand: a thread that the system holds
    // back for another program's time slice (a few ms, thousands of small files) stalls the
    // others only once the window is full. At 8 times, runs on a busy machine took from 0.6
    // to 1.2 s; at 32, 0.6 s each time, for some 20 MB more.
    const std::size_t window = std::min(count, std::max<std::size_t>(256, std::size_t{threads} * kMostTaken * 32));
    struct Slot {
        Result result{};
        std::size_t size = 0;
        std::atomic<bool> done{false};
    };
    auto ring = std::make_unique<Slot[]>(window);
    struct LeaveAtEnd {
        std::unique_ptr<Slot[]>& ring;
        bool leave;
        ~LeaveAtEnd() {
            if (leave) (void)ring.release();
        }
    } leaveAtEnd{ring, steps.leaveSlots};

    std::mutex takeMutex;  // the workers' sleep for room
    std::condition_variable room;
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> released{0};  // slots before it may be reused
    std::atomic<std::size_t> finished{0}, waitingBytes{0}, largest{0};
    std::atomic<unsigned> roomWaiters{0};
    std::atomic<bool> stopped{false}, firstKnown{false};
    std::mutex emitMutex;  // the emitting thread's sleep for one item
    std::condition_variable emitWake;
    std::atomic<std::size_t> awaited{kNone};

    // How many items a worker may take now. The item emit waits for is always taken: when all
    // taken ones are out, nothing waits. Others only while the results already waiting and
    // those being worked on stay within the limits; before any result is known, one at a time.
    const auto takeable = [&](std::size_t took, std::size_t wanted) -> std::size_t {
        const std::size_t out = released.load();
        const std::size_t left = std::min(count - took, out + window - took);
        if (stopped.load() || left == 0) return 0;
        if (!steps.bytes) return std::min(wanted, left);
        const std::size_t done = finished.load(), most = largest.load(), heavy = waitingBytes.load();
        const bool awaitedRunning = took > out && !ring[out % window].done.load();
        const std::size_t running = took - std::min(took, done) - (awaitedRunning ? 1 : 0);
        std::size_t n = 0;
        while (n < std::min(wanted, left)) {
            if (most == 0 ? running + n > 0 : heavy + (running + n) * most >= steps.byteLimit) break;
            ++n;
        }
        return took == out ? std::max<std::size_t>(n, 1) : n;
    };
    const auto worker = [&] {
        struct GiveBackAtEnd {
            ~GiveBackAtEnd() { core::EndOfThread(); }
        } giveBack;
        if (steps.workerStarts) steps.workerStarts();
        std::chrono::nanoseconds perItem{0};  // this thread's own measure, a running average
        for (;;) {
            const std::size_t wanted =
                perItem.count() == 0
                    ? 1
                    : std::clamp<std::size_t>(static_cast<std::size_t>(kTakenFor / perItem), 1, kMostTaken);
            std::size_t first = 0, n = 0;
            for (;;) {
                first = taken.load();
                if (stopped.load() || first == count) return;
                if ((n = takeable(first, wanted)) > 0) {
                    if (taken.compare_exchange_weak(first, first + n)) break;
                    continue;
                }
                std::unique_lock lock(takeMutex);
                ++roomWaiters;
                if (steps.gather > 1 && awaited.load() != kNone) {
                    { const std::lock_guard wake(emitMutex); }
                    emitWake.notify_one();
                }
                // Asked again after saying so: a release in between either is seen here or
                // sees the waiter and wakes it.
                first = taken.load();
                if (!stopped.load() && first < count && takeable(first, wanted) == 0) room.wait(lock);
                --roomWaiters;
            }
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = first; i < first + n; ++i) {
                auto& slot = ring[i % window];
                slot.size = 0;
                if (!stopped.load()) {  // once stopped, the items taken are only marked done
                    steps.work(i, slot.result);
                    slot.size = steps.bytes ? steps.bytes(slot.result) : 0;
                }
                waitingBytes += slot.size;
                std::size_t most = largest.load();
                while (slot.size > most && !largest.compare_exchange_weak(most, slot.size)) {
                }
                if (most == 0 && slot.size > 0) firstKnown = true;
                ++finished;
                slot.done.store(true);
                if (awaited.load() == i) {
                    { const std::lock_guard lock(emitMutex); }
                    emitWake.notify_one();
                }
            }
            const auto spent = (std::chrono::steady_clock::now() - start) / n;
            perItem = perItem.count() == 0 ? spent : (perItem * 3 + spent) / 4;
            if (firstKnown.exchange(false) && roomWaiters.load() > 0) {
                // Until a result's weight is known the others take one item at a time. Later
                // the emitting thread makes all room there is, and wakes the waiters.
                const std::lock_guard lock(takeMutex);
                room.notify_all();
            }
        }
    };
    const auto stopTaking = [&] {
        stopped = true;
        const std::lock_guard lock(takeMutex);
        room.notify_all();
    };
    std::size_t next = 0;
    // Lets the workers reuse the slots emitted so far, after the flush.
    const auto release = [&] {
        const bool flushed = !steps.flush || steps.flush();
        const std::size_t from = released.load();
        std::size_t bytes = 0;
        for (std::size_t k = from; k < next; ++k) {
            auto& slot = ring[k % window];
            bytes += slot.size;
            slot.done.store(false, std::memory_order_relaxed);
        }
        waitingBytes -= bytes;
        released.store(next);
        if (roomWaiters.load() > 0) {
            const std::lock_guard lock(takeMutex);
            room.notify_all();
        }
        return flushed;
    };
    {
        std::vector<std::jthread> pool;
        // Whatever ends the emitting, the workers stop taking items before they are joined.
        struct StopAtEnd {
            const decltype(stopTaking)& stop;
            ~StopAtEnd() { stop(); }
        } stopAtEnd{stopTaking};
        for (unsigned t = 0; t < threads && t < count; ++t) pool.emplace_back(worker);
        bool going = true;
        while (going && next < count) {
            auto& slot = ring[next % window];
            if (!slot.done.load()) {
                if (!release()) break;
                if (!slot.done.load()) {
                    // With gather, woken when the item `gather` on is done, unless workers wait
                    // for the room that the results before it hold (they wake this thread when
                    // they begin to; the millisecond is for one that began just now).
                    const std::size_t gather =
                        roomWaiters.load() > 0
                            ? 1
                            : std::clamp<std::size_t>(steps.gather, 1, std::max<std::size_t>(window / 4, 1));
                    std::size_t target = std::min(next + gather - 1, count - 1);
                    // Once that one is done (the items before it are slower), only the next
                    // is waited for: waiting for a done item returns at once, and this thread
                    // spun on the clock and the lock, a core's worth at 15 threads.
                    if (target != next && ring[target % window].done.load()) target = next;
                    auto& last = ring[target % window];
                    std::unique_lock lock(emitMutex);
                    awaited.store(target);
                    if (target == next)
                        emitWake.wait(lock, [&] { return slot.done.load(); });
                    else
                        emitWake.wait_for(lock, kGatherWait,
                                          [&] { return last.done.load() || roomWaiters.load() > 0; });
                    awaited.store(kNone);
                    continue;
                }
            }
            if (stopHere()) break;
            going = steps.emit(next, slot.result);
            ++next;
            if (next - released.load() >= window / 4 && !release()) going = false;
        }
        if (going)
            release();
        else if (steps.flush)
            steps.flush();  // what was emitted before the stop
    }
}

// The same with results handed over by value: work(i) makes the result, emit(i, result)
// takes it.
template <typename Result>
void RunOrdered(std::size_t count, unsigned threads, const std::function<Result(std::size_t)>& work,
                const std::function<bool(std::size_t, Result&&)>& emit,
                const std::function<std::size_t(const Result&)>& bytes = nullptr,
                std::size_t byteLimit = std::size_t{64} << 20) {
    OrderedSteps<std::optional<Result>> steps;
    steps.work = [&](std::size_t i, std::optional<Result>& slot) { slot.emplace(work(i)); };
    steps.emit = [&](std::size_t i, std::optional<Result>& slot) {
        const bool going = emit(i, std::move(*slot));
        slot.reset();
        return going;
    };
    if (bytes) steps.bytes = [&](const std::optional<Result>& slot) { return bytes(*slot); };
    steps.byteLimit = byteLimit;
    RunOrdered(count, threads, steps);
}

}  // namespace record
