#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CliOutput.h"
#include "SignatureIndex.h"

namespace cli {

// The signature file, read and compiled once for the whole run.
struct SignatureSource {
    std::optional<core::SignatureIndex> index;  // nothing when there is no such file
    std::optional<std::string> error;

    explicit SignatureSource(const std::filesystem::path& path);
};

FileResult AnalyzePath(const std::string& path, const SignatureSource& source);

// A path to analyse, in the order the run reports it; a folder that could not be listed
// comes with its error instead.
struct Input {
    std::string path;
    std::optional<std::string> error;
};

// Files as given; a folder gives its files sorted by name, and with `recursive` the files of
// its subfolders in place, depth first. Links to folders are not followed.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive);

// What a run counts for its summary.
struct Summary {
    std::size_t files = 0;
    std::size_t analysed = 0;  // PE images
    std::size_t notPe = 0;     // empty, no "MZ", or "MZ" without a PE signature
    std::size_t errors = 0;    // could not be read, or the signature file could not
    std::map<std::string, std::size_t> names;  // Information of the analysed images

    void Add(const FileResult& result);
    std::string Text() const;
    std::string Json() const;
};

// Runs work(0) .. work(count - 1) on `threads` threads and hands each result to emit on the
// calling thread, in index order. Workers run at most `window` items ahead of emit, so a slow
// item holds back only that many finished results.
template <typename Result>
void RunOrdered(std::size_t count, unsigned threads, const std::function<Result(std::size_t)>& work,
                const std::function<void(std::size_t, Result&&)>& emit) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) emit(i, work(i));
        return;
    }
    const std::size_t window = std::max<std::size_t>(64, std::size_t{threads} * 16);
    std::vector<std::optional<Result>> ring(window);
    std::mutex mutex;
    std::condition_variable finished, room;
    std::size_t taken = 0, emitted = 0;

    const auto worker = [&] {
        for (;;) {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return taken == count || taken < emitted + window; });
            if (taken == count) return;
            const std::size_t i = taken++;
            lock.unlock();
            auto result = work(i);
            lock.lock();
            ring[i % window] = std::move(result);
            finished.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads && t < count; ++t) pool.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return ring[i % window].has_value(); });
        auto result = std::move(*ring[i % window]);
        ring[i % window].reset();
        emitted = i + 1;
        room.notify_all();
        lock.unlock();
        emit(i, std::move(result));
    }
}

struct BatchOptions {
    bool json = false;
    bool summary = false;
    bool recursive = false;
    bool progress = false;  // a progress line on `err`, for a terminal
    unsigned threads = 1;
    std::filesystem::path signsPath;
};

// Analyses every input and writes the results in input order to `out`, then the summary.
// Returns 0 when every file was analysed, 1 when one was not.
int RunBatch(const BatchOptions& options, const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace cli
