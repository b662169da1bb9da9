#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace record {

// Runs work(0) .. work(count - 1) on `threads` threads and hands each result to emit on the
// calling thread, in index order, until emit returns false. Finished results wait for their
// turn within `window` items and `byteLimit` bytes (as `bytes` counts them; items being worked
// on count as the largest result so far): a slow item holds back only that much.
template <typename Result>
void RunOrdered(std::size_t count, unsigned threads, const std::function<Result(std::size_t)>& work,
                const std::function<bool(std::size_t, Result&&)>& emit,
                const std::function<std::size_t(const Result&)>& bytes = nullptr,
                std::size_t byteLimit = std::size_t{64} << 20) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (!emit(i, work(i))) return;
        return;
    }
    const std::size_t window = std::max<std::size_t>(64, std::size_t{threads} * 16);
    // A worker takes a few items at a time and hands their results over together: with items
    // as small as most files' analyses, taking the lock and waking the emitting thread for each
    // would cost as much as the work. Few items go one at a time, so each thread has some.
    const std::size_t batch = std::clamp<std::size_t>(count / (std::size_t{threads} * 32), 1, 16);
    std::vector<std::optional<Result>> ring(window);
    std::mutex mutex;
    std::condition_variable finished, room;
    std::size_t taken = 0, emitted = 0, waiting = 0, waitingBytes = 0, largest = 0;
    bool stopped = false;

    // How many items a worker may take now. The item emit waits for is always taken: when all
    // taken ones are out, nothing waits. Others only while the results already waiting and
    // those being worked on stay within the limits; before any result is known, one at a time.
    // When emit has caught up, a whole batch as far as the limits allow: one item would have
    // the threads take turns item by item.
    const auto takeable = [&]() -> std::size_t {
        const std::size_t left = std::min(count - taken, emitted + window - taken);
        if (stopped || left == 0) return 0;
        if (!bytes) return std::min(batch, left);
        const bool awaitedRunning = taken > emitted && !ring[emitted % window].has_value();
        const std::size_t running = taken - emitted - waiting - (awaitedRunning ? 1 : 0);
        std::size_t n = 0;
        while (n < std::min(batch, left)) {
            if (largest == 0 ? running + n > 0 : waitingBytes + (running + n) * largest >= byteLimit) break;
            ++n;
        }
        return taken == emitted ? std::max<std::size_t>(n, 1) : n;
    };
    const auto worker = [&] {
        std::vector<std::pair<Result, std::size_t>> done;
        done.reserve(batch);  // nothing to allocate between taking items and handing them over
        for (;;) {
            std::unique_lock lock(mutex);
            std::size_t n = 0;
            room.wait(lock, [&] { return stopped || taken == count || (n = takeable()) > 0; });
            if (stopped || taken == count) return;
            const std::size_t first = taken;
            taken += n;
            lock.unlock();
            done.clear();
            for (std::size_t i = first; i < first + n; ++i) {
                auto result = work(i);
                const std::size_t size = bytes ? bytes(result) : 0;
                done.emplace_back(std::move(result), size);
            }
            lock.lock();
            for (std::size_t i = first; i < first + n; ++i) {
                const std::size_t size = done[i - first].second;
                waitingBytes += size;
                largest = std::max(largest, size);
                ring[i % window] = std::move(done[i - first].first);
            }
            waiting += n;
            finished.notify_all();
            room.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    const auto stop = [&] {
        std::lock_guard lock(mutex);
        stopped = true;
        room.notify_all();
    };
    for (unsigned t = 0; t < threads && t < count; ++t) pool.emplace_back(worker);
    std::vector<Result> ready;
    for (std::size_t i = 0; i < count;) {
        // Every result that is there in order, in one turn of the lock.
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return ring[i % window].has_value(); });
        ready.clear();
        for (; i < count && ring[i % window].has_value(); ++i) {
            ready.push_back(std::move(*ring[i % window]));
            ring[i % window].reset();
            waitingBytes -= bytes ? bytes(ready.back()) : 0;
        }
        waiting -= ready.size();
        const std::size_t from = i - ready.size();
        emitted = i;
        room.notify_all();
        lock.unlock();
        for (std::size_t k = 0; k < ready.size(); ++k) {
            if (!emit(from + k, std::move(ready[k]))) {
                stop();
                return;
            }
        }
    }
}

}  // namespace record
