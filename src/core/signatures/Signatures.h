#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/bytes/HexText.h"

namespace core {

inline constexpr std::size_t kSignatureLineLimit = 1000;  // characters of a line that count
inline constexpr std::size_t kEntryBufferSize = 1001;     // bytes rendered for the comparison

// One line of "Signs.txt", cut up once so a scan does no text work per file. Its pattern and
// name are kept in the owning Signatures' text.
// A run of lines without '[' (blank lines, comments) is one entry: it costs the scan only its
// pumps, and a file of blank lines must not cost memory line by line.
struct SignatureLine {
    bool takesPart = false;       // the line contains '['
    bool dataEmpty = false;       // nothing to compare: the line matches every file
    std::uint32_t lineCount = 1;  // lines this entry stands for: more only for a run without '['
    std::uint32_t patternAt = 0, patternSize = 0;
    std::uint32_t nameAt = 0, nameSize = 0;
};

// Signature files above this size are refused: the real databases are well under 1 MiB, and
// every line read is kept.
inline constexpr std::size_t kSignatureFileLimit = 16 * 1024 * 1024;

struct Signatures {
    std::string text;  // the file's text: every line's pattern and name stand in it, one allocation
    std::vector<SignatureLine> lines;

    std::string_view Pattern(const SignatureLine& line) const {
        return std::string_view(text).substr(line.patternAt, line.patternSize);
    }
    std::string_view Name(const SignatureLine& line) const {
        return std::string_view(text).substr(line.nameAt, line.nameSize);
    }
};

// The lines of a signature file of at most kSignatureFileLimit bytes (a longer one is cut
// there). Lines behind one that matches every file are never reached, and are not kept.
Signatures ParseSignatures(std::span<const std::uint8_t> file);
// The same for a file's text given up to the signatures, which keep it instead of a copy.
Signatures ParseSignatures(std::string&& file);

// The name of the first line whose pattern matches the bytes at the entry point, or
// "Unknown". `atEntry` holds the image's bytes from the entry-point offset on (fewer when the
// file ends sooner; the missing ones compare as zero).
std::string MatchSignatures(const Signatures& signatures, ByteView atEntry, const Pump& pump);
// The same for a signature file read once: no line is kept after it was compared.
std::string ScanSignatureFile(std::span<const std::uint8_t> file, ByteView atEntry, const Pump& pump);

}  // namespace core
