// The digests through OpenSSL's libcrypto (EVP), on every system but Windows.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "core/digest/Digest.h"

namespace core {

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    // Freeing a null context does nothing, so this also holds when the allocation in the
    // constructor failed.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

// The returned objects belong to OpenSSL and are not freed here.
const EVP_MD* EvpDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return EVP_md5();
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Sha256: return EVP_sha256();
    }
    return nullptr;
}

}  // namespace

// If a step throws, ~Digest does not run, but state_ is already built and its destructor frees the
// context.
Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context) throw std::runtime_error("EVP_MD_CTX_new failed");
    if (EVP_DigestInit_ex(state_->context, EvpDigest(algorithm), nullptr) != 1)
        throw std::runtime_error(std::string("EVP_DigestInit_ex failed: ") + DigestName(algorithm));
}

// Defaulted here, not in the header, because destroying the unique_ptr needs the complete State. A
// moved-from digest has a null state_ and throws like a finished one.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(std::span<const std::uint8_t> bytes) {
    if (!state_) throw std::runtime_error("Digest::Update after Final");
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("EVP_DigestUpdate failed");
}

std::vector<std::uint8_t> Digest::Final() {
    if (!state_) throw std::runtime_error("Digest::Final called twice");
    // Room for the longest digest EVP can give; the resize below cuts it to the 16, 20 or 32 bytes
    // written.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &size) != 1)
        throw std::runtime_error("EVP_DigestFinal_ex failed");
    digest.resize(size);
    // Frees the context and marks the digest as finished: the null pointer is what Update and
    // Final test.
    state_.reset();
    return digest;
}

std::string CryptoLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace core
