/*
 * Assembles a 32-bit PE image in memory from a few settable fields. Build sizes one zero-filled
 * buffer, writes the header fields little-endian at offsets counted from lfanew, then the section
 * table, and last the patches. A patch therefore overrides what was laid out before it, and
 * contradictory values go into the image as given.
 */
#pragma once

// Small PE images built in code for tests: each test names what it varies. Only headers and
// patched bytes are laid out; section raw data is whatever minimumSize leaves there.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::testing {

struct TinySection {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t characteristics = 0x60000020;
};

// The default entryPoint, 0x1000, is this section's first byte and maps to file offset 0x400. With
// this section alone the headers end at 376 + 40 = 416, so bytes at the entry point need a patch
// or a larger minimumSize.
inline const TinySection kText{".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020};
inline const TinySection kData{".data", 0x2000, 0x100, 0x600, 0x200, 0xC0000040};

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first: 0x00004550 becomes the bytes 50 45 00 00.
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

struct TinyPe {
    std::uint32_t lfanew = 0x80;
    std::uint32_t entryPoint = 0x1000;
    std::uint16_t subsystem = 2;
    std::uint8_t linkerMajor = 6;
    std::uint8_t linkerMinor = 0;
    std::uint16_t magic = 0x10B;
    std::uint16_t sizeOfOptionalHeader = 224;
    // A count set here changes only the header; Build neither adds nor drops table entries to
    // match it.
    std::optional<std::uint16_t> numberOfSections;  // default: sections.size()
    std::vector<TinySection> sections;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> patches;  // bytes at file offsets
    std::size_t minimumSize = 0;

    // Follows sizeOfOptionalHeader: by default 0x80 + 24 + 224 = 376.
    std::size_t SectionTableOffset() const { return lfanew + 24u + sizeOfOptionalHeader; }

    std::vector<std::uint8_t> Build() const {
        std::size_t size =
            std::max({minimumSize, std::size_t{lfanew} + 248, SectionTableOffset() + 40 * sections.size()});
        for (const auto& [at, bytes] : patches) size = std::max(size, at + bytes.size());
        std::vector<std::uint8_t> b(size);
        b[0] = 'M';
        b[1] = 'Z';
        Put32(b, 60, lfanew);
        Put32(b, lfanew, 0x00004550);
        Put16(b, lfanew + 4, 0x14C);
        Put16(b, lfanew + 6, numberOfSections.value_or(static_cast<std::uint16_t>(sections.size())));
        Put32(b, lfanew + 8, 0x5F5E0FF0);  // TimeDateStamp
        Put16(b, lfanew + 20, sizeOfOptionalHeader);
        Put16(b, lfanew + 22, 0x0102);
        Put16(b, lfanew + 24, magic);
        b[lfanew + 26] = linkerMajor;
        b[lfanew + 27] = linkerMinor;
        Put32(b, lfanew + 40, entryPoint);
        Put16(b, lfanew + 92, subsystem);
        std::size_t at = SectionTableOffset();
        for (const auto& s : sections) {
            // An eight-character name fills the field without a terminator; a longer one is cut, a
            // shorter one leaves zeros behind it.
            std::copy_n(s.name.begin(), std::min<std::size_t>(8, s.name.size()),
                        b.begin() + static_cast<std::ptrdiff_t>(at));
            Put32(b, at + 8, s.virtualSize);
            Put32(b, at + 12, s.virtualAddress);
            Put32(b, at + 16, s.sizeOfRawData);
            Put32(b, at + 20, s.pointerToRawData);
            Put32(b, at + 36, s.characteristics);
            at += 40;
        }
        // Where patches overlap, the later one in the list wins.
        for (const auto& [offset, bytes] : patches) std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
        return b;
    }
};

}  // namespace core::testing
