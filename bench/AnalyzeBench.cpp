// analyze_bench: times AnalyzeFile under Windows (Wine) with a 4,000-line signature file and
// counts its queue checks exactly: the PeekMessageA entry of this program's import table is
// pointed at a counter that forwards to the real function, so every call the program's own
// code makes is counted, whichever routine makes it.
//
//   analyze_bench FILE WORKDIR [ITERATIONS]
//
// FILE and WORKDIR are Windows paths. Prints the cost of one empty queue check, then per case
// milliseconds per analysis, queue checks per analysis against their bound, and the time
// against queue checks x the cost of one check, timed in pairs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/MainWindow.h"
#include "SyntheticSigns.h"
#include "gui/UtilsUnit.h"
#include "core/testing/RecordingDisplay.h"

namespace {

using PeekMessageFn = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT, UINT);
PeekMessageFn realPeekMessage = nullptr;
std::size_t peekCalls = 0;

BOOL WINAPI CountingPeekMessage(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
    ++peekCalls;
    return realPeekMessage(msg, window, first, last, remove);
}

// Our own loaded image, walked through its import directory; the program links statically,
// so every PeekMessageA call of ours goes through this one slot.
bool CountPeekMessageCalls() {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
         ++module) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + module->Name), "user32.dll") != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (module->OriginalFirstThunk ? module->OriginalFirstThunk : module->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "PeekMessageA") != 0) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            realPeekMessage = reinterpret_cast<PeekMessageFn>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&CountingPeekMessage);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perMs;
}

// `count` PeekMessageA calls on an empty queue, through the same import slot the program
// uses; returns milliseconds.
double EmptyChecksMs(std::size_t count) {
    MSG msg;
    std::size_t taken = 0;
    const double t0 = NowMs();
    for (std::size_t i = 0; i < count; ++i) taken += PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) ? 1 : 0;
    const double ms = NowMs() - t0;
    if (taken) throw std::runtime_error("the queue was not empty while timing empty checks");
    return ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: analyze_bench FILE WORKDIR [ITERATIONS]\n", stderr);
        return 2;
    }
    const std::string imagePath = argv[1];
    const std::string workDir = argv[2];
    const int iterations = std::max(1, argc > 3 ? std::atoi(argv[3]) : 10);
    try {
        if (!CountPeekMessageCalls()) throw std::runtime_error("PeekMessageA is not in the import table");
        FlushMessages();  // the first call gives the thread its queue
        std::vector<double> alone;
        for (int r = 0; r < 7; ++r) alone.push_back(EmptyChecksMs(20000) * 1000.0 / 20000);
        std::printf("wine: one empty queue check (PeekMessageA, PM_REMOVE) costs %.2f us (median of 7 x 20000)\n",
                    Median(alone));

        const auto image = ReadWholeFile(imagePath);
        const auto facts = bench::ReadEntryFacts(core::ByteView(image));
        std::printf("wine: %s, %zu section rows, entry point at file offset %08X, first bytes %.8s\n",
                    imagePath.c_str(), facts.sectionRows, static_cast<unsigned>(facts.fileOffset), facts.hex.c_str());
        bool withinTargets = true;
        for (const bool lastMatches : {false, true}) {
            const auto work = bench::MakeWorkload(facts.hex, bench::kSignatureLines, lastMatches);
            SignsPath = workDir + (lastMatches ? "\\signs-last-matches.txt" : "\\signs-no-match.txt");
            WriteWholeFile(SignsPath, work.signs);

            core::testing::RecordingDisplay display;
            peekCalls = 0;
            AnalyzeFile(imagePath, display);  // warm the caches, check the answer
            const auto information = display.Field(core::ResultField::Information);
            if (information != work.expected)
                throw std::runtime_error("the scan answered \"" + information + "\", not \"" + work.expected + "\"");
            const std::size_t checks = peekCalls;

            // Each analysis is paired with as many empty checks timed right after it, so that
            // both see the same load on a shared machine; the ratio is taken per pair.
            std::vector<double> times;
            std::vector<double> checkCosts;
            std::vector<double> ratios;
            for (int i = 0; i < iterations; ++i) {
                peekCalls = 0;
                const double t0 = NowMs();
                AnalyzeFile(imagePath, display);
                const double ms = NowMs() - t0;
                if (peekCalls != checks) throw std::runtime_error("the queue check count changed between runs");
                const double checksMs = EmptyChecksMs(checks);
                times.push_back(ms);
                checkCosts.push_back(checksMs * 1000.0 / static_cast<double>(checks));
                ratios.push_back(ms / checksMs);
            }
            const double ratio = Median(ratios);
            const auto bound = bench::QueueCheckBound(facts, work);
            std::printf(
                "wine: %-17s %7.1f ms per analysis (median of %d; min %.1f); %zu queue checks per analysis"
                " (bound %zu); one check %.2f us; time / (checks x cost) = %.2f\n",
                lastMatches ? "last line matches" : "no line matches", Median(times), iterations,
                *std::min_element(times.begin(), times.end()), checks, bound, Median(checkCosts), ratio);
            withinTargets = withinTargets && checks <= bound && ratio <= 1.5;
        }
        std::printf("wine: %s\n", withinTargets
                                      ? "within targets (time within 1.5 x checks x cost, checks within bound)"
                                      : "OUTSIDE TARGETS (1.5 x checks x cost, checks within bound)");
        return withinTargets ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "analyze_bench: %s\n", error.what());
        return 1;
    }
}
