#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace core {

// The message digests the program computes. The bytes come from the system's library: OpenSSL's
// libcrypto on Linux, CNG (bcrypt) on Windows; each backend lives in its own source file.
enum class DigestAlgorithm { Md5, Sha1, Sha256 };

// "md5", "sha1", "sha256": the names the outputs use.
const char* DigestName(DigestAlgorithm algorithm);
// 16, 20, 32.
std::size_t DigestSize(DigestAlgorithm algorithm);

// A streaming digest: Update with the bytes in order, then Final once. Failure of the library
// itself (none is expected) throws std::runtime_error with the library's call in the message.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    DigestAlgorithm algorithm() const { return algorithm_; }
    void Update(std::span<const std::uint8_t> bytes);
    // The digest of everything given to Update; the object takes no more bytes after it.
    std::vector<std::uint8_t> Final();

    // The digest of one run of bytes.
    static std::vector<std::uint8_t> Of(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);

private:
    struct State;  // the backend's context
    DigestAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

// Lowercase hex, two digits a byte, as md5sum and openssl dgst print digests.
std::string DigestHex(std::span<const std::uint8_t> digest);

// The library the digests and signatures come from, with its version: "OpenSSL 3.0.15 3 Sep
// 2024", "Windows CNG and crypt32".
std::string CryptoLibraryVersion();

}  // namespace core
