#pragma once

// Entry-point bytes and small signature files with the answer every matcher of the program must
// give for them: the line scan of the file and the index are tested on one table, and each test
// adds the cases only its matcher has.

#include <cstdint>
#include <vector>

namespace core::testing {

inline const std::vector<std::uint8_t> kSignatureEntry = {0x60, 0xE8, 0x12, 0x34, 0x56, 0x78, 0x5D, 0xC3};

struct SignatureCase {
    const char* file;
    const char* result;
};

inline constexpr SignatureCase kSignatureCases[] = {
    {"[Sample=60E8::::::::5D]", "Sample"},
    {"[Sample=60E8::::::::5E]", "Unknown"},
    {"[Lower=60e8]", "Unknown"},             // lowercase never matches
    {"[Half=6:E:]", "Half"},                 // ':' is half a byte, either half
    {"[First=60]\n[Second=60E8]", "First"},  // first match wins
    {"[Any=::::::::]", "Any"},               // only wildcards: matches everything
    {"[Trailing=60E8]x", "Unknown"},         // ']' joins the pattern
    {"[NoClose=60E8", "NoClose"},            // no ']': empty data, matches
    {"[=60]\n[Later=60]", "Unknown"},        // a matching line with an empty name ends the scan
    {"comment line\n\n[Ok=60]", "Ok"},       // lines without '[' are skipped
    {"", "Unknown"},
    {"[Far=60E8123456785DC30000]", "Far"},  // past the entry bytes compare as zero
    {"[Far=60E8123456785DC30001]", "Unknown"},
};

}  // namespace core::testing
