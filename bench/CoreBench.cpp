// core_bench: times one analysis as the program makes it, natively: analyse the image, read
// and parse the signature file afresh, and scan it, with a pump that only counts. The image is
// read once, as the program maps it once per analysis at next to no cost.
//
//   core_bench [--keep-memory] FILE WORKDIR [MIN_ITERATIONS]
//
// With --keep-memory glibc's allocator keeps what it frees instead of giving the 400 KB
// buffers of each analysis back to the kernel and faulting them in afresh next time, which on
// a virtual machine can cost as much as the analysis itself.
//
// Writes the two signature files it uses into WORKDIR and prints, per case, milliseconds per
// analysis and queue checks (pump calls) per analysis against their bound.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "SyntheticSigns.h"
#include "core/testing/RecordingDisplay.h"

namespace {

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

struct Figures {
    double medianMs = 0;
    double minMs = 0;
    double cpuMedianMs = 0;  // the thread's own CPU time: what other processes on the machine do not add
    std::size_t checks = 0;
    std::size_t iterations = 0;
};

// One analysis as the program makes it; returns the Information text.
std::string AnalyzeOnce(core::ByteView file, const std::string& signsPath, const core::Pump& pump) {
    core::NtHeaders32 headers;
    core::testing::RecordingDisplay display;
    core::Analyze(file, headers, display, pump, [&](std::uint32_t offset) {
        const auto text = ReadFile(signsPath);
        return core::ScanSignatureFile(text, file.Clamped(offset, core::kEntryBufferSize - 1), pump);
    });
    return display.Field(core::ResultField::Information);
}

Figures Measure(core::ByteView file, const std::string& signsPath, const std::string& expected,
                std::size_t minIterations) {
    using Clock = std::chrono::steady_clock;
    std::size_t calls = 0;
    const core::Pump counting = [&calls] { ++calls; };
    const auto answer = AnalyzeOnce(file, signsPath, counting);
    if (answer != expected) throw std::runtime_error("the scan answered \"" + answer + "\", not \"" + expected + "\"");
    const std::size_t checks = calls;
    Figures figures;
    figures.checks = checks;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    const auto start = Clock::now();
    while (times.size() < minIterations || Clock::now() - start < std::chrono::seconds(2)) {
        calls = 0;
        const auto t0 = Clock::now();
        const double cpu0 = ThreadCpuMs();
        AnalyzeOnce(file, signsPath, counting);
        cpuTimes.push_back(ThreadCpuMs() - cpu0);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (calls != figures.checks) throw std::runtime_error("the pump count changed between runs");
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    figures.iterations = times.size();
    figures.medianMs = times[times.size() / 2];
    figures.minMs = times.front();
    figures.cpuMedianMs = cpuTimes[cpuTimes.size() / 2];
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool keepMemory = !args.empty() && args.front() == "--keep-memory";
    if (keepMemory) args.erase(args.begin());
    if (args.size() < 2) {
        std::fputs("usage: core_bench [--keep-memory] FILE WORKDIR [MIN_ITERATIONS]\n", stderr);
        return 2;
    }
    if (keepMemory) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    const std::string imagePath = args[0];
    const std::string workDir = args[1];
    const std::size_t minIterations = args.size() > 2 ? std::strtoul(args[2].c_str(), nullptr, 10) : 200;
    const char* const allocator = keepMemory ? "allocator keeps memory" : "default allocator";
    try {
        const auto image = ReadFile(imagePath);
        const auto facts = bench::ReadEntryFacts(core::ByteView(image));
        std::printf("native (%s): %s, %zu section rows, entry point at file offset %08X, first bytes %.8s\n", allocator,
                    imagePath.c_str(), facts.sectionRows, static_cast<unsigned>(facts.fileOffset), facts.hex.c_str());
        const bench::Workload works[] = {bench::MakeWorkload(facts.hex, bench::kSignatureLines, false),
                                         bench::MakeWorkload(facts.hex, bench::kSignatureLines, true)};
        const std::string signsPaths[] = {workDir + "/signs-no-match.txt", workDir + "/signs-last-matches.txt"};
        for (int i = 0; i < 2; ++i) WriteFile(signsPaths[i], works[i].signs);
        // Untimed first, both cases in turn: for the first seconds of a process on this
        // machine every analysis costs two to three times as much (fresh memory, it seems),
        // and whichever case ran first came out slower.
        const auto warm = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - warm < std::chrono::seconds(3)) {
            for (const auto& path : signsPaths) AnalyzeOnce(core::ByteView(image), path, nullptr);
        }
        bool withinTargets = true;
        for (int i = 0; i < 2; ++i) {
            const auto figures = Measure(core::ByteView(image), signsPaths[i], works[i].expected, minIterations);
            const auto bound = bench::QueueCheckBound(facts, works[i]);
            std::printf(
                "native: %-17s %7.3f ms per analysis (median of %zu; min %.3f; CPU time %.3f); %zu queue"
                " checks per analysis (bound %zu)\n",
                i ? "last line matches" : "no line matches", figures.medianMs, figures.iterations, figures.minMs,
                figures.cpuMedianMs, figures.checks, bound);
            withinTargets = withinTargets && figures.medianMs < 2.0 && figures.checks <= bound;
        }
        std::printf("native: %s\n", withinTargets ? "within targets (under 2 ms, checks within bound)"
                                                  : "OUTSIDE TARGETS (2 ms, checks within bound)");
        return withinTargets ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "core_bench: %s\n", error.what());
        return 1;
    }
}
