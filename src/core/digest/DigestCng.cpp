// The digests through Windows' CNG (bcrypt). Compiled in the Windows builds only: the rest of the
// core never sees <windows.h>.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <stdexcept>
#include <string>

#include "core/digest/Digest.h"

namespace core {

namespace {

// One provider per algorithm for the program's life: opening one costs far more than a hash.
class Provider {
public:
    explicit Provider(const wchar_t* name) {
        if (BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0) < 0) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE handle() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE AlgorithmHandle(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: {
        static const Provider md5(BCRYPT_MD5_ALGORITHM);
        return md5.handle();
    }
    case DigestAlgorithm::Sha1: {
        static const Provider sha1(BCRYPT_SHA1_ALGORITHM);
        return sha1.handle();
    }
    case DigestAlgorithm::Sha256: {
        static const Provider sha256(BCRYPT_SHA256_ALGORITHM);
        return sha256.handle();
    }
    }
    return nullptr;
}

}  // namespace

struct Digest::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE provider = AlgorithmHandle(algorithm);
    if (!provider)
        throw std::runtime_error(std::string("BCryptOpenAlgorithmProvider failed: ") + DigestName(algorithm));
    // No object buffer: the system allocates the hash object itself.
    if (BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::runtime_error(std::string("BCryptCreateHash failed: ") + DigestName(algorithm));
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(std::span<const std::uint8_t> bytes) {
    if (!state_) throw std::runtime_error("Digest::Update after Final");
    // BCryptHashData takes a 32-bit length: feed large spans in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const std::size_t piece = bytes.size() < kPiece ? bytes.size() : kPiece;
        // BCryptHashData does not write to the input; its parameter is not const.
        auto* input = const_cast<std::uint8_t*>(bytes.data());
        if (BCryptHashData(state_->hash, input, static_cast<ULONG>(piece), 0) < 0)
            throw std::runtime_error("BCryptHashData failed");
        bytes = bytes.subspan(piece);
    }
}

std::vector<std::uint8_t> Digest::Final() {
    if (!state_) throw std::runtime_error("Digest::Final called twice");
    std::vector<std::uint8_t> digest(DigestSize(algorithm_));
    if (BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0)
        throw std::runtime_error("BCryptFinishHash failed");
    state_.reset();
    return digest;
}

std::string CryptoLibraryVersion() { return "Windows CNG and crypt32 (the system's)"; }

}  // namespace core
