#pragma once

// A PKCS#7 SignedData built in code for tests: no signer, an SpcIndirectDataContent that states
// a sha256 digest. The system's libraries read it as a signature (and never trust it).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace core::testing {

inline std::vector<std::uint8_t> Der(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<std::uint8_t> SignedDataStating(const std::vector<std::uint8_t>& digest) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes signedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    const Bytes indirectOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
    const Bytes peImageDataOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
    const Bytes sha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    const Bytes digestInfo = Der(0x30, Cat({Der(0x30, Cat({sha256Oid, {0x05, 0x00}})), Der(0x04, digest)}));
    const Bytes indirect = Der(0x30, Cat({Der(0x30, peImageDataOid), digestInfo}));
    const Bytes content = Der(0x30, Cat({indirectOid, Der(0xA0, indirect)}));
    const Bytes signedData = Der(0x30, Cat({{0x02, 0x01, 0x01}, {0x31, 0x00}, content, {0x31, 0x00}}));
    return Der(0x30, Cat({signedDataOid, Der(0xA0, signedData)}));
}

// `image` (a PE32 image with its NT headers at `lfanew`) with a certificate table of one
// entry of `type` holding `body` appended, 8-byte aligned, and the security directory set.
inline std::vector<std::uint8_t> WithCertificateTable(std::vector<std::uint8_t> image, std::uint16_t type,
                                                      const std::vector<std::uint8_t>& body,
                                                      std::uint32_t lfanew = 0x80) {
    const auto length = static_cast<std::uint32_t>(8 + body.size());
    const std::vector<std::uint8_t> header = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0, 0x00, 0x02,
        static_cast<std::uint8_t>(type),   static_cast<std::uint8_t>(type >> 8)};
    const std::size_t tableOffset = image.size();
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), body.begin(), body.end());
    while (image.size() % 8) image.push_back(0);
    const std::size_t slot = lfanew + 24 + 96 + 4 * 8;  // the security directory, 32-bit layout
    const auto put = [&](std::size_t at, std::size_t value) {
        for (std::size_t i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(slot, tableOffset);
    put(slot + 4, image.size() - tableOffset);
    return image;
}

}  // namespace core::testing
