/*
 * Computes MD5, SHA-1 and SHA-256 over bytes that arrive in pieces, through Windows CNG or
 * OpenSSL's EVP as the preprocessor decides. Both branches define the same Digest members around a
 * State that owns the library's hash object and remembers the algorithm, which Finish needs to
 * size its result. Construction readies the hash, Update may then run any number of times, and
 * Finish comes once, last. DigestHex runs that whole sequence over one buffer and turns the result
 * into text with LowerHex.
 */
#include "core/Digest.h"

#include <stdexcept>

#ifdef _WIN32
// CNG through its own header only: the core stays free of <windows.h> elsewhere.
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace core {

std::size_t DigestSize(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return 16;
    case DigestAlgorithm::Sha1: return 20;
    case DigestAlgorithm::Sha256: return 32;
    }
    return 0;
}

const char* DigestName(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return "md5";
    case DigestAlgorithm::Sha1: return "sha1";
    case DigestAlgorithm::Sha256: return "sha256";
    }
    return "";
}

#ifdef _WIN32

struct Digest::State {
    DigestAlgorithm algorithm;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Runs even when the Digest constructor throws, since state_ is complete by then; the handle
    // is still null if no hash was created.
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

namespace {

// One provider per algorithm for the whole run: opening one costs far more than a hash.
BCRYPT_ALG_HANDLE Provider(DigestAlgorithm algorithm) {
    static const auto open = [](LPCWSTR name) {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{nullptr};
        return handle;
    };
    // The first call opens all three providers, whichever algorithm it asks for, and concurrent
    // first callers wait for it. A failed open stays null for the rest of the run.
    static const BCRYPT_ALG_HANDLE md5 = open(BCRYPT_MD5_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
    switch (algorithm) {
    case DigestAlgorithm::Md5: return md5;
    case DigestAlgorithm::Sha1: return sha1;
    case DigestAlgorithm::Sha256: return sha256;
    }
    return nullptr;
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
    state_->algorithm = algorithm;
    const auto provider = Provider(algorithm);
    if (!provider || BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::runtime_error(std::string("BCryptCreateHash: ") + DigestName(algorithm));
}

Digest::~Digest() = default;

void Digest::Update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a ULONG count: feed large spans in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // A span of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB; an empty one never reaches the
    // library.
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
        if (BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0) < 0)
            throw std::runtime_error("BCryptHashData failed");
        bytes = bytes.subspan(n);
    }
}

std::vector<std::uint8_t> Digest::Finish() {
    // CNG wants the output length to equal the digest's own, so DigestSize must agree with the
    // provider.
    std::vector<std::uint8_t> out(DigestSize(state_->algorithm));
    if (BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0) < 0)
        throw std::runtime_error("BCryptFinishHash failed");
    return out;
}

#else

struct Digest::State {
    DigestAlgorithm algorithm;
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

const EVP_MD* Method(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return EVP_md5();
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Sha256: return EVP_sha256();
    }
    return nullptr;
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
    state_->algorithm = algorithm;
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, Method(algorithm), nullptr) != 1)
        throw std::runtime_error(std::string("EVP_DigestInit_ex: ") + DigestName(algorithm));
}

Digest::~Digest() = default;

void Digest::Update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("EVP_DigestUpdate failed");
}

std::vector<std::uint8_t> Digest::Finish() {
    std::vector<std::uint8_t> out(DigestSize(state_->algorithm));
    unsigned int size = 0;
    // The size the library reports is held against DigestSize, so a disagreement between the two
    // throws instead of returning a vector of the wrong length.
    if (EVP_DigestFinal_ex(state_->context, out.data(), &size) != 1 || size != out.size())
        throw std::runtime_error("EVP_DigestFinal_ex failed");
    return out;
}

#endif

std::string LowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // High half first, and leading zeros stay: 0x0A gives "0a", so the text is exactly twice
        // as long as the input.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string DigestHex(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
    Digest digest(algorithm);
    digest.Update(bytes);
    return LowerHex(digest.Finish());
}

}  // namespace core
