#pragma once

// Every signature of a signed image: each PKCS#7 entry of the certificate table and each
// signature nested in another, with its signer, who vouched for its time, the certificates it
// carries and whether the digest it signs is the image's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/authenticode/Authenticode.h"

namespace core {

struct Certificate {
    CertificateInfo info;
    std::vector<std::uint8_t> sha1;  // thumbprints: digests of the certificate's encoding
    std::vector<std::uint8_t> sha256;
};

struct ImageSignature {
    std::size_t entry = 0;                // the certificate table entry it is in, from 0
    std::optional<std::size_t> nestedIn;  // the signature (in the list) it is nested in
    std::optional<Signer> signer;
    std::optional<Signer> timestampSigner;  // the countersigner or the timestamp's authority
    std::vector<Certificate> certificates;
    ChainStatus chain = ChainStatus::NotChecked;  // the system's verdict on the signer's chain
    std::string digestAlgorithm;                  // of the digest it signs
    std::vector<std::uint8_t> signedDigest;
    std::vector<std::uint8_t> computedDigest;  // of the image, by the same algorithm
    std::optional<bool> digestMatches;         // nothing when either digest is missing
    std::vector<std::string> notes;
};

// Caps on what one hostile image can make the reader hold.
inline constexpr std::size_t kMaxSignatures = 32;

// The signatures in the certificate table entries `report` lists, and those nested in them, in
// table order with each nested one after the signature holding it. Each digest algorithm's
// digest of the image is computed once.
std::vector<ImageSignature> ReadEverySignature(const FileSource& file, const PeImage& image,
                                               const SignatureReport& report);

}  // namespace core
