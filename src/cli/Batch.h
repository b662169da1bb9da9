#pragma once

#include <algorithm>
#include <atomic>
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

#include "cli/CliOutput.h"
#include "core/DeepScan.h"
#include "cli/FileReader.h"
#include "core/SignatureIndex.h"

namespace cli {

// The signatures of a run, read and compiled once; none when the run has no signature file.
struct SignatureSet {
    std::optional<core::SignatureIndex> index;

    // Throws FileError with the reason when the file cannot be read or is too large.
    static SignatureSet Read(const std::filesystem::path& path);
    std::string Identify(core::ByteView atEntry) const;
};

// What an analysis looks at beyond the entry point; the overlay is always looked for.
struct LayoutOptions {
    bool entropy = false;  // reads the whole file
    bool loaderOffsets = false;
    DeepScope deep = DeepScope::None;
    const core::SignatureIndex* deepSignatures = nullptr;  // both needed for a deep scan
    const core::DeepAnchors* deepAnchors = nullptr;
};

// Adds to the report of an analysed PE image what `options` ask for, reading `file`.
void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report);

// Analyses one file. Never throws: what goes wrong is the report's error.
// `seen`: what the path was just seen to name, which need not be looked at again.
FileReport AnalyzePath(const NativeName& name, const SignatureSet& signs, bool windowTexts, const FileLook& seen = {},
                       const LayoutOptions& layout = {});

// A path to analyse, in the order the run reports it; a folder that could not be listed
// comes with its error instead.
struct Input {
    NativeName name;
    std::optional<std::string> error;
    FileLook seen;  // what the path named while the inputs were listed
};

struct ExpandOptions {
    bool recursive = false;
    bool followLinks = false;  // enter links to folders (and junctions) during a recursive scan
};

// Files as given; a folder gives its regular files sorted by name, and when recursive the files
// of its subfolders in place, depth first. Devices, pipes and sockets in a folder are skipped
// without being opened.
// The arguments are taken over: a path is moved, not copied, into its input.
std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options);

// What a run counts for its summary.
struct Summary {
    std::size_t files = 0;
    std::size_t analysed = 0;                  // PE images
    std::size_t notPe = 0;                     // empty, no "MZ", or "MZ" without a PE signature
    std::size_t errors = 0;                    // could not be read
    std::map<std::string, std::size_t> names;  // identifications of the analysed images
    std::optional<std::size_t> packed;         // when the entropy was measured

    void Add(const core::Analysis& analysis);
    void Add(const FileReport& report);
    std::string Text() const;
    std::string Json() const;
};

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

// Whether the stream is a terminal: a person reads it, so progress shows and output is not held back.
bool IsTerminal(std::FILE* stream);

struct BatchOptions {
    OutputFormat format = OutputFormat::Text;
    bool details = false;
    bool summary = false;
    bool progress = false;  // a progress line on `err`, for a terminal
    unsigned threads = 1;
    ExpandOptions expand;
    LayoutOptions layout;
};

// Analyses every input and writes the reports in input order to `out`, errors to `err`, then
// the summary. Returns 0 when every file was analysed or is no PE image, 1 when one could not
// be read or the output could not be written.
int RunBatch(const BatchOptions& options, const SignatureSet& signs, std::vector<NativeName> arguments, std::FILE* out,
             std::FILE* err);

}  // namespace cli
