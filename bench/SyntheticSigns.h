#pragma once

// The workload both benchmarks share: a signature file shaped like a real database, built
// against the bytes at a file's entry point so that every line has to be looked at.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes/ByteView.h"
#include "core/bytes/HexText.h"
#include "core/headers/PeImage.h"
#include "core/signatures/Signatures.h"
#include "core/testing/RecordingDisplay.h"

namespace bench {

inline constexpr std::size_t kSignatureLines = 4000;

// What the analysis sees of a file before the scan: where the entry point lies, how many
// section rows it shows, and the hex text of the 1001 bytes the scan compares against.
struct EntryFacts {
    std::uint32_t fileOffset = 0;
    std::size_t sectionRows = 0;
    std::string hex;  // 2002 digits
};

inline EntryFacts ReadEntryFacts(core::ByteView file) {
    core::testing::RecordingDisplay capture;
    EntryFacts facts;
    core::ShowAnalysis(core::AnalyzeImage(file, nullptr), capture, [&](std::uint32_t offset) {
        facts.fileOffset = offset;
        return std::string();
    });
    facts.sectionRows = capture.rows.size();
    std::string buffer(core::kEntryBufferSize, '\0');
    const auto present = file.Clamped(facts.fileOffset, core::kEntryBufferSize - 1).bytes();
    for (std::size_t i = 0; i < present.size(); ++i) buffer[i] = static_cast<char>(present[i]);
    facts.hex = core::BytesHexText({reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()});
    return facts;
}

struct Workload {
    std::string signs;       // the file's text
    std::string expected;    // what the scan must answer
    std::size_t lineChecks;  // per line one check, plus one per compared position that matched
};

// A fixed pseudo-random sequence, so both benchmarks and every run see the same file.
class Sequence {
public:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }

private:
    std::uint32_t state_ = 0x2545F491;
};

// `lines` signature lines of 8 to 64 bytes, with names of a few words and a version, the odd
// "::" wildcard byte, in CR LF lines. Every pattern agrees with the entry point on its first
// two digits and differs at the third, the commonest shape of a miss in a real database: each
// line costs two matching positions. With `lastMatches` the last line is the entry point's own
// bytes (wildcards where a call displacement would be) and names the file.
inline Workload MakeWorkload(const std::string& entryHex, std::size_t lines, bool lastMatches) {
    static const char* const kWords[] = {"Packer", "Protector", "Crypter", "Installer", "Compiler",
                                         "Stub",   "Linker",    "Loader",  "Shell",     "Wrapper"};
    static const char kDigits[] = "0123456789ABCDEF";
    Sequence random;
    Workload work;
    work.lineChecks = 0;
    work.signs.reserve(lines * 110);
    for (std::size_t k = 0; k < lines; ++k) {
        const bool matching = lastMatches && k + 1 == lines;
        // One draw per statement: the order of operands in an expression is unspecified, and
        // every compiler must build the same file.
        std::string name = kWords[random.Below(10)];
        name += " ";
        name += kWords[random.Below(10)];
        name += " v" + std::to_string(random.Below(10));
        name += "." + std::to_string(random.Below(100));
        if (random.Below(3) == 0) name += " -> Group " + std::to_string(random.Below(500));
        if (matching) name = "Entry Point Match v1.0";
        const std::size_t bytes = 8 + random.Below(57);
        std::string pattern;
        if (matching) {
            pattern = entryHex.substr(0, 2 * bytes);
            pattern.replace(2, 8, "::::::::");  // as a call displacement is written
        } else {
            pattern = entryHex.substr(0, 2);
            char third;
            do third = kDigits[random.Below(16)];
            while (third == entryHex[2]);
            pattern += third;
            while (pattern.size() < 2 * bytes) {
                if (pattern.size() % 2 == 0 && random.Below(12) == 0) {
                    pattern += "::";
                } else {
                    pattern += kDigits[random.Below(16)];
                }
            }
            pattern.resize(2 * bytes);
        }
        work.signs += "[" + name + "=" + pattern + "]\r\n";
        work.lineChecks += 1 + (matching ? pattern.size() : 2);
        if (matching) work.expected = name;
    }
    if (!lastMatches) work.expected = "Unknown";
    return work;
}

// The most queue checks one analysis may make: one per header value shown in hex (the entry
// point, five per section row, the file offset), one per first byte, one rendering of the
// 1001 bytes, and the lines' own.
inline std::size_t QueueCheckBound(const EntryFacts& facts, const Workload& work) {
    return 2 + 5 * facts.sectionRows + 4 + core::kEntryBufferSize + work.lineChecks;
}

}  // namespace bench
