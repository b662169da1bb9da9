#pragma once

// Message digests of bytes, fed in pieces: OpenSSL's libcrypto natively, the system's CNG
// (BCrypt) on Windows. The portable core sees only this interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace core {

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

std::size_t DigestSize(DigestAlgorithm algorithm);  // 16, 20, 32
const char* DigestName(DigestAlgorithm algorithm);  // "md5", "sha1", "sha256"

class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    std::vector<std::uint8_t> Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of `bytes` in lowercase hex, as hashing tools print it.
std::string DigestHex(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
std::string LowerHex(std::span<const std::uint8_t> bytes);

}  // namespace core
