#pragma once

// The fixtures the detections' tests share: bytes from text and hex, a real Rich header, and the
// blocks the evidence readers look for, each built in code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/testing/TinyPe.h"

namespace core::testing {

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The DOS header, stub and Rich header of a launcher Microsoft's tools linked (Visual Studio
// 2008: compiler 15.00.21022, linker 9.00.21022); e_lfanew is 0xE0.
inline const std::vector<std::uint8_t> kMsvcHeaders = FromHex(
    "4d5a90000300000004000000ffff0000b800000000000000400000000000000000000000000000000000000000000000"
    "000000000000000000000000e00000000e1fba0e00b409cd21b8014ccd21546869732070726f6772616d2063616e6e6f"
    "742062652072756e20696e20444f53206d6f64652e0d0d0a24000000000000005953fe6a1d3290391d3290391d329039"
    "3af4eb391e3290391d32913946329039a07d0639193290390360143939329039036005390f329039036013396d329039"
    "036001391c329039526963681d32903900000000000000000000000000000000");

// The DOS header and program of an image LLVM's lld-link linked (workerd.exe of Cloudflare's
// workerd 1.20241106.1, built with clang-cl): e_lfanew is 0x78, the NT headers follow the program.
inline const std::vector<std::uint8_t> kLldHeaders = FromHex(
    "4d5a78000100000004000000000000000000000000000000400000000000000000000000000000000000000000000000"
    "000000000000000000000000780000000e1fba0e00b409cd21b8014ccd21546869732070726f6772616d2063616e6e6f"
    "742062652072756e20696e20444f53206d6f64652e240000");

// A Rich header with these entries (key 0, so its checksum does not hold), to be patched in at
// 0x80 of an image whose NT headers start at 0xE0 or later.
inline std::vector<std::uint8_t> RichBytes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    // Made at its size: GCC 12 at -O3 takes the growth of a vector this small for an overrun.
    std::vector<std::uint8_t> bytes(16 + 8 * entries.size() + 8, 0);
    const std::string_view dans = "DanS", rich = "Rich";
    std::copy(dans.begin(), dans.end(), bytes.begin());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Put32(bytes, 16 + 8 * i, entries[i].first);
        Put32(bytes, 20 + 8 * i, entries[i].second);
    }
    std::copy(rich.begin(), rich.end(), bytes.begin() + static_cast<std::ptrdiff_t>(16 + 8 * entries.size()));
    return bytes;
}

// A resource section at `rva` holding RCDATA entries named as given, each with its data (the
// tree, its names and data within 0x800 bytes).
inline std::vector<std::uint8_t> RcdataResources(
    std::uint32_t rva, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& named) {
    std::vector<std::uint8_t> b(0x800);
    Put16(b, 14, 1);  // the root: one type, RCDATA
    Put32(b, 16, 10);
    Put32(b, 20, 0x80000020);
    Put16(b, 0x20 + 12, static_cast<std::uint32_t>(named.size()));  // the names
    for (std::size_t i = 0; i < named.size(); ++i) {
        const auto nameAt = static_cast<std::uint32_t>(0x300 + 0x40 * i);
        const auto languages = static_cast<std::uint32_t>(0x100 + 0x20 * i);
        const auto leaf = static_cast<std::uint32_t>(0x200 + 0x10 * i);
        const auto dataAt = static_cast<std::uint32_t>(0x600 + 0x40 * i);
        Put32(b, 0x30 + 8 * i, 0x80000000 | nameAt);
        Put32(b, 0x34 + 8 * i, 0x80000000 | languages);
        Put16(b, languages + 14, 1);
        Put32(b, languages + 16, 0x409);
        Put32(b, languages + 20, leaf);
        Put32(b, leaf, rva + dataAt);
        Put32(b, leaf + 4, static_cast<std::uint32_t>(named[i].second.size()));
        const auto& name = named[i].first;
        Put16(b, nameAt, static_cast<std::uint32_t>(name.size()));
        for (std::size_t c = 0; c < name.size(); ++c) Put16(b, nameAt + 2 + 2 * c, static_cast<unsigned char>(name[c]));
        std::copy(named[i].second.begin(), named[i].second.end(), b.begin() + dataAt);
    }
    return b;
}

// Go's build information block of 1.18 and later, the version inline, 16 bytes into the view.
inline std::vector<std::uint8_t> GoBlock(std::string_view version) {
    auto bytes = std::vector<std::uint8_t>(16, 0xAA);  // something before, 16-byte aligned
    const auto magic = Bytes("\xff Go buildinf:");
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    bytes.push_back(8);  // pointer size
    bytes.push_back(2);  // strings inline
    bytes.resize(bytes.size() + 16, 0);
    bytes.push_back(static_cast<std::uint8_t>(version.size()));
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.push_back(0);
    return bytes;
}

// UPX's version text, then its pack header.
inline std::vector<std::uint8_t> UpxHeader(std::string_view version, std::uint8_t method) {
    auto bytes = Bytes("\0\0\0\0");
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.push_back(0);
    const auto magic = Bytes("UPX!");
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    for (const std::uint8_t b : {std::uint8_t{13}, std::uint8_t{9}, method, std::uint8_t{8}}) bytes.push_back(b);
    return bytes;
}

// The CRC-32 of zip and zlib, for fixtures that must carry a right one.
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A loader table of 5.1.5 and later (magic, revision, four fields, the setup data's offset,
// the data's offset, CRC-32 of the 40 bytes before it: 44 bytes) or of 4.1.6 (no revision, the
// setup data's offset at 24, CRC of 32).
inline std::vector<std::uint8_t> InnoTable(bool modern, std::uint32_t setupData) {
    const auto magic =
        modern ? std::string_view("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12) : std::string_view("rDlPtS07\x87\x65Vx", 12);
    const std::size_t crcAt = modern ? 40 : 32;
    std::vector<std::uint8_t> bytes(crcAt + 4, 0);  // made at its size, as RichBytes is
    std::copy(magic.begin(), magic.end(), bytes.begin());
    if (modern) Put32(bytes, 12, 1);
    Put32(bytes, modern ? 32 : 24, setupData);
    Put32(bytes, crcAt, Crc32(bytes, crcAt));
    return bytes;
}

}  // namespace core::testing
