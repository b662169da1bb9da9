#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/digest/Digest.h"
#include "core/headers/FileLayout.h"
#include "core/bytes/FileSource.h"
#include "core/headers/PeImage.h"

namespace core {

inline constexpr std::size_t kSecurityDirectory = 4;  // the certificate table's data directory slot
inline constexpr std::size_t kWinCertificateHeaderSize = 8;
inline constexpr std::uint16_t kWinCertRevision2 = 0x0200;
inline constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
// More than any real signature needs; a lying size is not followed further.
inline constexpr std::uint32_t kCertificateTableLimit = 16u << 20;

// One WIN_CERTIFICATE of the certificate table.
struct CertificateEntry {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t length = 0;  // dwLength, its 8-byte header included
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
};

enum class SigningTimeSource { SignedAttribute, CounterSignature, Timestamp };
const char* SigningTimeSourceName(SigningTimeSource source);  // "signed_attribute", "countersignature", "timestamp"

// The signer of a PKCS#7 SignedData, as the system's library reads it.
struct Signer {
    std::string subject;                     // empty when the signature does not carry the signer's certificate
    std::string issuer;                      // distinguished names, most specific part first: "CN=..., O=..., C=..."
    std::string serialNumber;                // lowercase hex, most significant byte first
    std::string digestAlgorithm;             // "sha256", or the OID's dotted text when it has no name here
    std::optional<std::string> signingTime;  // "2023-01-29T17:40:29Z"
    std::optional<SigningTimeSource> signingTimeSource;
};

// Gives the signer `time` and its source where there is a time; true then.
bool TakeSigningTime(Signer& signer, std::optional<std::string> time, SigningTimeSource source);

// A certificate a signature carries, as the system's library reads it.
struct CertificateInfo {
    std::string subject;  // as for Signer
    std::string issuer;
    std::string serialNumber;
    std::optional<std::string> notBefore;  // "2022-08-18T17:32:39Z"
    std::optional<std::string> notAfter;
    std::vector<std::uint8_t> der;  // the certificate's encoding, which its thumbprints hash
};

// The system's verdict on a signer's certificate chain, built from the signature's own
// certificates and the system's store, at the time a countersigner or timestamp authority
// vouched for (else now), with revocation unchecked: nothing is fetched from the network. It
// judges the certificates, not the signature: neither the signer's signature nor the
// timestamp's is verified for it (WinVerifyTrust's verdict on the file does that). Where
// several faults hold, the first of this order is given, as wintrust ranks them.
enum class ChainStatus {
    NotChecked,           // the system has no judge (OpenSSL holds no store of Windows' roots), or no signer
    Trusted,              // a chain to a root the system trusts, every certificate valid
    NoSignerCertificate,  // the signer's certificate is not in the signature
    NotBuilt,             // the system could not build a chain at all
    BadSignature,         // a certificate's signature does not verify
    UntrustedRoot,        // the chain ends in a root the system does not trust (a self-signed signer, say)
    Expired,              // a certificate of the chain was not valid at that time
    Revoked,
    WrongUsage,    // a certificate is not for code signing
    Distrusted,    // a certificate is explicitly marked as untrusted
    PartialChain,  // no chain up to a root could be built
    Untrusted,     // another fault (a cycle, a name or policy constraint)
};
// "not_checked", "trusted", "no_signer_certificate", "not_built", "bad_signature",
// "untrusted_root", "expired", "revoked", "wrong_usage", "distrusted", "partial_chain", "untrusted".
const char* ChainStatusName(ChainStatus status);

// What a PKCS#7 SignedData holds that the report needs: the signer, and the digest of the image
// its SpcIndirectDataContent states.
struct SignedData {
    std::optional<Signer> signer;
    std::string indirectDigestAlgorithm;  // as for Signer::digestAlgorithm; empty when unread
    std::vector<std::uint8_t> indirectDigest;
    std::vector<std::string> notes;  // what could not be read, and why
    // Who vouched for the signing time: a countersignature's signer or an RFC 3161 timestamp's
    // authority (its signingTimeSource says which).
    std::optional<Signer> timestampSigner;
    std::vector<CertificateInfo> certificates;    // in the order the signature holds them
    ChainStatus chain = ChainStatus::NotChecked;  // of the signer's certificate
    // The signatures nested in the signer's unsigned attributes (1.3.6.1.4.1.311.2.4.1), each a
    // DER ContentInfo of another SignedData (a SHA-256 signature beside a SHA-1 one, say).
    std::vector<std::vector<std::uint8_t>> nested;
};

// Reads a DER PKCS#7 SignedData through the system's library (OpenSSL's libcrypto, or crypt32 on
// Windows); each backend lives in its own source file. Nothing when the bytes are no SignedData.
std::optional<SignedData> ReadSignedData(ByteView der);

// The digest algorithm of a name Signer::digestAlgorithm holds, when the program computes it.
std::optional<DigestAlgorithm> DigestAlgorithmNamed(const std::string& name);

inline constexpr const char* kChainNotChecked = "not checked";

// The system's own judgement of a signed file, where it has one (Windows' WinVerifyTrust: the
// signature, the certificate chain to a trusted root and expiry; revocation is not checked, so
// it never goes to the network): 0 when the system trusts the file, else the system's status
// code. Nothing where the system has no judge (Linux: OpenSSL holds no trusted roots of
// Windows' kind).
std::optional<std::uint32_t> JudgeSignedFile(const std::filesystem::path& file);

// What the security directory of an image holds, and whether the signed digest fits the file.
struct SignatureReport {
    std::uint32_t tableOffset = 0;  // the directory as it stands: a file offset, not an RVA
    std::uint32_t tableSize = 0;
    std::vector<CertificateEntry> entries;
    std::optional<Signer> signer;  // of the first PKCS#7 entry
    std::string digestAlgorithm;   // of the signed digest
    std::vector<std::uint8_t> signedDigest;
    std::vector<std::uint8_t> computedDigest;  // over the file, by the Authenticode rules
    std::optional<bool> digestMatches;         // nothing when either digest is missing
    std::uint64_t bytesAfterTable = 0;         // behind the table as the directory states it: never signed
    // The system's verdict on the signature and its certificate chain: "trusted", "untrusted: "
    // and the system's reason, or "not checked" where the system has no judge or the bytes came
    // from no file.
    std::string chain = kChainNotChecked;
    std::vector<std::string> notes;  // what is missing or wrong, for a reader
    // Why no PKCS#7 SignedData was read from the table, when none was: the system is not
    // asked about such a table (see JudgeSignature).
    std::optional<std::string> withoutSignedData;
};

// How the system is asked about a file: JudgeSignedFile, or a stand-in in tests.
using SignedFileJudge = std::function<std::optional<std::uint32_t>(const std::filesystem::path&)>;

// The system's judgement of `file`, whose certificate table `report` describes.
struct SystemJudgement {
    std::optional<std::uint32_t> status;  // as JudgeSignedFile gives it
    std::optional<std::string> notAsked;  // why the system was not asked
};

// Asks `judge` about the file only when its table holds a PKCS#7 SignedData that could be read:
// crypt32 has crashed inside WinVerifyTrust on a table holding nothing but an X.509 entry,
// taking the whole process with it, and on such a table the system has nothing to judge.
SystemJudgement JudgeSignature(const SignatureReport& report, const std::filesystem::path& file,
                               const SignedFileJudge& judge = JudgeSignedFile);

// The file ranges the Authenticode digest covers, in order, as signing tools and the system's
// check hash them: every byte before the certificate table (the whole file when it has none)
// but the checksum and the table's directory entry.
std::vector<FileRange> AuthenticodeRanges(const PeImage& image, std::uint64_t fileSize);

// The digest of those ranges.
std::vector<std::uint8_t> AuthenticodeDigest(const FileSource& file, const std::vector<FileRange>& ranges,
                                             DigestAlgorithm algorithm);

// Nothing for an image whose security directory is empty (an unsigned image) or that is no PE image.
// A table that is truncated, lies about its lengths or holds garbage gives what could be read and
// notes that say why the rest is missing. What the source throws goes on to the caller.
std::optional<SignatureReport> ReadSignature(const FileSource& file, const PeImage& image);

}  // namespace core
