// The program scans Signs.txt line by line as it reads it; the command line parses it once and
// matches every file against the parsed lines. For any signature file and any bytes at the
// entry point both must name the same signature, after the same number of pumps (the window
// stays as responsive with either).
//
// Input: the first byte is the number of entry bytes that follow (fewer when the input ends
// sooner; the missing ones compare as zero); everything behind them is the signature file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "core/signatures/Signatures.h"
#include "core/fuzz/FuzzEntry.h"

namespace {

void Require(bool holds, const char* what, const std::string& scanned, const std::string& matched) {
    if (holds) return;
    std::fprintf(stderr, "%s: scan \"%s\", matcher \"%s\"\n", what, scanned.c_str(), matched.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const auto entrySize = std::min<std::size_t>(data[0], input.size());
    const core::ByteView atEntry(input.first(entrySize));
    // Inputs stay far below the size limit above which the command line cuts the file.
    const auto signs = input.subspan(entrySize);

    std::size_t scanPumps = 0, matchPumps = 0;
    const std::string scanned = core::ScanSignatureFile(signs, atEntry, [&] { ++scanPumps; });
    const auto parsed = core::ParseSignatures(signs);
    const std::string matched = core::MatchSignatures(parsed, atEntry, [&] { ++matchPumps; });

    Require(scanned == matched, "different names", scanned, matched);
    if (scanPumps != matchPumps) {
        std::fprintf(stderr, "pumps: scan %zu, matcher %zu\n", scanPumps, matchPumps);
        Require(false, "different pump counts", scanned, matched);
    }
    // Without a pump the answer is the same: pumping only keeps the window alive.
    Require(core::MatchSignatures(parsed, atEntry, nullptr) == matched, "a different name without a pump", scanned,
            matched);
    // Parsed from the text taken over (line ends taken out in place): the same lines.
    const auto owned = core::ParseSignatures(std::string(signs.begin(), signs.end()));
    Require(core::MatchSignatures(owned, atEntry, nullptr) == matched, "a different name from the owned text", scanned,
            matched);
    return 0;
}
