// fuzzy_bench: the fuzzy hash's speed on one core, ours beside libfuzzy's where the tree has it,
// over files read into memory first (fed in the 128 KB pieces the program reads), and whether
// the two digests agree on every file.
//
//   fuzzy_bench FILE...      (bench/bench-fuzzy.py gives it Debian's PE files)
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/digest/FuzzyHash.h"

#ifdef QUARNEL_BENCH_LIBFUZZY
#include <fuzzy.h>
#endif

namespace {

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Ours(const std::vector<std::uint8_t>& bytes) {
    core::FuzzyHash hash(bytes.size());
    constexpr std::size_t kPiece = std::size_t{128} << 10;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
        hash.Update(std::span(bytes).subspan(at, std::min(kPiece, bytes.size() - at)));
    return hash.Final().value_or("");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<std::uint8_t>> files;
    double size = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        size += static_cast<double>(files.back().size());
    }
    std::vector<std::string> ours;
    const double start = ThreadCpuSeconds();
    for (const auto& bytes : files) ours.push_back(Ours(bytes));
    const double oursSeconds = ThreadCpuSeconds() - start;
    std::printf("%zu files, %.1f MB\n", files.size(), size / 1e6);
    std::printf("ours       %8.3f s CPU %8.2f GB/s\n", oursSeconds, size / oursSeconds / 1e9);
#ifdef QUARNEL_BENCH_LIBFUZZY
    std::size_t equal = 0;
    const double libraryStart = ThreadCpuSeconds();
    for (std::size_t i = 0; i < files.size(); ++i) {
        char digest[FUZZY_MAX_RESULT];
        fuzzy_hash_buf(files[i].data(), static_cast<std::uint32_t>(files[i].size()), digest);
        equal += ours[i] == digest;
    }
    const double librarySeconds = ThreadCpuSeconds() - libraryStart;
    std::printf("libfuzzy   %8.3f s CPU %8.2f GB/s   (%.2f times ours)\n", librarySeconds, size / librarySeconds / 1e9,
                librarySeconds / oursSeconds);
    std::printf("digests equal on %zu of %zu files\n", equal, files.size());
#endif
    return 0;
}
