/*
 * The part of the digests that needs no crypto library: names, sizes, hex text and the one-call
 * form, which runs the backend's constructor, Update and Final in that order.
 */
#include "core/digest/Digest.h"

namespace core {

const char* DigestName(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return "md5";
    case DigestAlgorithm::Sha1: return "sha1";
    case DigestAlgorithm::Sha256: return "sha256";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

std::size_t DigestSize(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return 16;
    case DigestAlgorithm::Sha1: return 20;
    case DigestAlgorithm::Sha256: return 32;
    }
    return 0;
}

std::vector<std::uint8_t> Digest::Of(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
    Digest digest(algorithm);
    digest.Update(bytes);
    return digest.Final();
}

std::string DigestHex(std::span<const std::uint8_t> digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        // High half first: 0xAF gives "a", then "f". Both indexes stay within 0 to 15.
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

}  // namespace core
