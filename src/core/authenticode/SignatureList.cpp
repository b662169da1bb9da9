/*
 * Walks the certificate table entries of a report and turns each PKCS#7 blob into an
 * ImageSignature, then does the same for the signatures nested in it. ReadEverySignature reads an
 * entry's bytes and hands them to Reader::Add, which parses them, fills one list element and calls
 * itself for the nested ones. One Reader serves the whole image, so the signature cap and the kept
 * image digests hold across entries.
 */
#include "core/authenticode/SignatureList.h"

#include <algorithm>
#include <map>

namespace core {

namespace {

std::vector<std::uint8_t> Thumbprint(DigestAlgorithm algorithm, const std::vector<std::uint8_t>& der) {
    return Digest::Of(algorithm, der);
}

struct Reader {
    const FileSource& file;
    const PeImage& image;
    std::vector<ImageSignature> signatures;
    std::map<DigestAlgorithm, std::vector<std::uint8_t>> digests;  // of the image, each computed once

    // The returned reference outlives later insertions, since std::map moves no elements when it
    // grows.
    const std::vector<std::uint8_t>& ImageDigest(DigestAlgorithm algorithm) {
        auto found = digests.find(algorithm);
        if (found == digests.end()) {
            const auto ranges = AuthenticodeRanges(image, file.Size());
            found = digests.emplace(algorithm, AuthenticodeDigest(file, ranges, algorithm)).first;
        }
        return found->second;
    }

    void Add(ByteView der, std::size_t entry, std::optional<std::size_t> nestedIn, std::size_t depth) {
        if (signatures.size() == kMaxSignatures) {
            if (!signatures.empty())
                signatures.back().notes.push_back("more than " + std::to_string(kMaxSignatures) +
                                                  " signatures; the rest are left out");
            return;
        }
        const std::size_t index = signatures.size();
        // A later emplace_back may reallocate the vector and leave this reference dangling, so its
        // last use must come before the recursive calls below; they link back through `index`
        // instead.
        auto& signature = signatures.emplace_back();
        signature.entry = entry;
        signature.nestedIn = nestedIn;
        auto data = ReadSignedData(der);
        if (!data) {
            signature.notes.push_back("the PKCS#7 signature cannot be read");
            return;
        }
        signature.notes = std::move(data->notes);
        signature.signer = std::move(data->signer);
        signature.timestampSigner = std::move(data->timestampSigner);
        signature.chain = data->chain;
        for (auto& info : data->certificates) {
            Certificate certificate;
            // Both thumbprints read info.der, so they come before info is moved away.
            certificate.sha1 = Thumbprint(DigestAlgorithm::Sha1, info.der);
            certificate.sha256 = Thumbprint(DigestAlgorithm::Sha256, info.der);
            certificate.info = std::move(info);
            signature.certificates.push_back(std::move(certificate));
        }
        signature.digestAlgorithm = data->indirectDigestAlgorithm;
        signature.signedDigest = std::move(data->indirectDigest);
        // Without a signed digest, or with an algorithm not known here, digestMatches stays empty
        // rather than false.
        if (!signature.signedDigest.empty()) {
            if (const auto algorithm = DigestAlgorithmNamed(signature.digestAlgorithm)) {
                signature.computedDigest = ImageDigest(*algorithm);
                signature.digestMatches = signature.computedDigest == signature.signedDigest;
            } else {
                signature.notes.push_back("the signed digest's algorithm (" + signature.digestAlgorithm +
                                          ") is not computed here");
            }
        }
        // A nested signature nests no further in any file seen; two levels are followed.
        const auto nested = std::move(data->nested);
        // Table entries arrive at depth 0, so signatures at depths 1 and 2 are listed and whatever
        // a depth 2 one holds is dropped.
        if (depth < 2)
            for (const auto& inner : nested) Add(ByteView(inner), entry, index, depth + 1);
    }
};

}  // namespace

std::vector<ImageSignature> ReadEverySignature(const FileSource& file, const PeImage& image,
                                               const SignatureReport& report) {
    Reader reader{file, image, {}, {}};
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const auto& entry = report.entries[i];
        // The length includes the header, so this check also keeps the unsigned subtraction below
        // from wrapping. Skipped entries still advance i, which keeps `entry` a true table index.
        if (entry.type != kWinCertTypePkcsSignedData || entry.length <= kWinCertificateHeaderSize) continue;
        const std::uint64_t size =
            std::min<std::uint64_t>(entry.length - kWinCertificateHeaderSize, kCertificateTableLimit);
        const auto bytes = ReadClamped(file, entry.offset + kWinCertificateHeaderSize, static_cast<std::size_t>(size));
        reader.Add(ByteView(bytes), i, std::nullopt, 0);
    }
    // A member is not moved implicitly on return; without std::move the list would be copied.
    return std::move(reader.signatures);
}

}  // namespace core
