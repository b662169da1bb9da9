/*
 * Reads the certificate table of a PE image and tells whether the digest it signs fits the file.
 * ReadSignature checks the table's bounds, walks its entries and hands the first PKCS#7 body to
 * ReadSignedData; AuthenticodeRanges then picks the bytes to hash and AuthenticodeDigest hashes
 * them. Damage in the table becomes notes in the report, which keeps what was read up to there.
 * JudgeSignature needs that finished report, since withoutSignedData decides whether the system is
 * asked at all.
 */
#include "core/authenticode/Authenticode.h"

#include <algorithm>

#include "core/format/PeFormat.h"

namespace core {

namespace {

constexpr std::size_t kHashChunk = std::size_t{64} << 10;

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Adds [from, to) without the parts that lie in `holes` (sorted, not overlapping).
void AddWithout(std::vector<FileRange>& ranges, std::uint64_t from, std::uint64_t to,
                const std::vector<FileRange>& holes) {
    // Walks `from` forward past each hole, which is why the holes must be sorted. With [0, 1000)
    // and holes of 4 bytes at 216 and 8 at 280, the ranges are [0, 216), [220, 280) and [288,
    // 1000).
    for (const auto& hole : holes) {
        if (hole.offset >= to) break;
        if (hole.End() <= from) continue;
        if (hole.offset > from) ranges.push_back({from, hole.offset - from});
        from = std::max(from, hole.End());
    }
    // A hole reaching past `to` leaves `from` beyond it, and then no tail is added.
    if (from < to) ranges.push_back({from, to - from});
}

}  // namespace

const char* SigningTimeSourceName(SigningTimeSource source) {
    switch (source) {
    case SigningTimeSource::SignedAttribute: return "signed_attribute";
    case SigningTimeSource::CounterSignature: return "countersignature";
    case SigningTimeSource::Timestamp: return "timestamp";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

const char* ChainStatusName(ChainStatus status) {
    switch (status) {
    case ChainStatus::NotChecked: return "not_checked";
    case ChainStatus::Trusted: return "trusted";
    case ChainStatus::NoSignerCertificate: return "no_signer_certificate";
    case ChainStatus::NotBuilt: return "not_built";
    case ChainStatus::BadSignature: return "bad_signature";
    case ChainStatus::UntrustedRoot: return "untrusted_root";
    case ChainStatus::Expired: return "expired";
    case ChainStatus::Revoked: return "revoked";
    case ChainStatus::WrongUsage: return "wrong_usage";
    case ChainStatus::Distrusted: return "distrusted";
    case ChainStatus::PartialChain: return "partial_chain";
    case ChainStatus::Untrusted: return "untrusted";
    }
    return "";
}

bool TakeSigningTime(Signer& signer, std::optional<std::string> time, SigningTimeSource source) {
    // Without a time the signer stays untouched, so a time found earlier survives a failed attempt
    // with another source.
    if (!time) return false;
    signer.signingTime = std::move(time);
    signer.signingTimeSource = source;
    return true;
}

std::optional<DigestAlgorithm> DigestAlgorithmNamed(const std::string& name) {
    for (const auto algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha1, DigestAlgorithm::Sha256})
        if (name == DigestName(algorithm)) return algorithm;
    return std::nullopt;
}

std::vector<FileRange> AuthenticodeRanges(const PeImage& image, std::uint64_t fileSize) {
    const bool wide = image.format == ImageFormat::Pe32Plus;
    // Widened to 64 bits so that adding field offsets to a large e_lfanew cannot wrap. The
    // variable does not hide the namespace nt, because lookup of a name before :: ignores
    // variables.
    const std::uint64_t nt = image.ntHeadersOffset;
    const std::uint64_t entry = nt + nt::kDataDirectories.In(wide) + kSecurityDirectory * nt::kDataDirectorySize;
    // Signing itself changes both fields after the digest is taken, so hashing them would break
    // every signature. The checksum lies before the directories, which gives AddWithout its sorted
    // order.
    const std::vector<FileRange> holes = {{nt + nt::kCheckSum.In(wide), 4}, {entry, nt::kDataDirectorySize}};
    // Signing tools hash the file as it lies, not section by section: the gaps between the
    // sections' raw data, padding and data behind the last section are signed too.
    const auto& table = image.headers.dataDirectories[kSecurityDirectory];
    // An empty table, or one that starts past the end, leaves the whole file to be hashed.
    const std::uint64_t end = table.size != 0 && table.virtualAddress <= fileSize ? table.virtualAddress : fileSize;
    std::vector<FileRange> ranges;
    AddWithout(ranges, 0, end, holes);
    return ranges;
}

std::vector<std::uint8_t> AuthenticodeDigest(const FileSource& file, const std::vector<FileRange>& ranges,
                                             DigestAlgorithm algorithm) {
    Digest digest(algorithm);
    std::vector<std::uint8_t> chunk(kHashChunk);
    for (const auto& range : ranges) {
        for (std::uint64_t at = range.offset; at < range.End();) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), range.End() - at));
            const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
            // Without this a source that ends early would loop forever, since `at` would no longer
            // advance.
            if (got == 0) break;
            digest.Update(std::span(chunk).first(got));
            at += got;
        }
    }
    return digest.Final();
}

SystemJudgement JudgeSignature(const SignatureReport& report, const std::filesystem::path& file,
                               const SignedFileJudge& judge) {
    if (report.withoutSignedData) return {std::nullopt, report.withoutSignedData};
    return {judge(file), std::nullopt};
}

std::optional<SignatureReport> ReadSignature(const FileSource& file, const PeImage& image) {
    // Slot 4 exists only when at least 5 directories are declared; dataDirectories holds sixteen
    // slots regardless, so the count must be tested first.
    if (!image.IsPe() || image.headers.numberOfRvaAndSizes <= kSecurityDirectory) return std::nullopt;
    const auto& directory = image.headers.dataDirectories[kSecurityDirectory];
    if (directory.virtualAddress == 0 && directory.size == 0) return std::nullopt;

    SignatureReport report;
    report.tableOffset = directory.virtualAddress;
    report.tableSize = directory.size;
    auto& notes = report.notes;
    const std::uint64_t fileSize = file.Size();
    // Must come before the subtractions below, which would wrap if the table started past the end.
    if (directory.virtualAddress >= fileSize || directory.size == 0) {
        notes.push_back("the certificate table lies outside the file");
        report.withoutSignedData = notes.back();
        return report;
    }
    std::uint64_t tableSize = directory.size;
    // For a file of 10000 bytes, a table at 9000 with a stated size of 1500 is cut to 1000.
    // report.tableSize keeps the stated 1500.
    if (tableSize > fileSize - directory.virtualAddress) {
        notes.push_back("the certificate table runs past the end of the file");
        tableSize = fileSize - directory.virtualAddress;
    }
    // The signature covers what lies before its table; bytes appended behind it change
    // nothing the digest sees.
    report.bytesAfterTable = fileSize - directory.virtualAddress - tableSize;
    if (report.bytesAfterTable != 0)
        notes.push_back(Number(report.bytesAfterTable) +
                        " bytes follow the certificate table; the signature does not cover them");
    // Capped only after bytesAfterTable is set; otherwise the unread rest of a large table would
    // count as bytes behind it.
    if (tableSize > kCertificateTableLimit) {
        notes.push_back("the certificate table is larger than " + Number(kCertificateTableLimit) +
                        " bytes; only that much is read");
        tableSize = kCertificateTableLimit;
    }
    const auto tableBytes = ReadClamped(file, directory.virtualAddress, static_cast<std::size_t>(tableSize));
    const ByteView table(tableBytes);

    // The entries follow one another, each at an 8-byte boundary.
    std::optional<ByteView> firstSignedData;
    for (std::size_t at = 0; at < table.size();) {
        const auto length = table.U32(at);
        const auto revision = table.U16(at + 4);
        const auto type = table.U16(at + 6);
        if (!length || !revision || !type) {
            notes.push_back("a certificate entry's header is cut off at table offset " + Number(at));
            break;
        }
        // Recorded before the length is judged, so a malformed entry still shows up in the report.
        report.entries.push_back({directory.virtualAddress + at, *length, *revision, *type});
        // Keeps the subtraction below from wrapping, and a length of 0 from holding the walk in
        // place.
        if (*length < kWinCertificateHeaderSize) {
            notes.push_back("a certificate entry states a length of " + Number(*length) + " bytes");
            break;
        }
        const auto body = table.Sub(at + kWinCertificateHeaderSize, *length - kWinCertificateHeaderSize);
        if (!body) notes.push_back("a certificate entry's length runs past the table");
        // Later PKCS#7 entries are listed but not read. A body that is cut off is still tried with
        // the bytes the table has left.
        if (*type == kWinCertTypePkcsSignedData && !firstSignedData)
            firstSignedData = body ? *body : table.Clamped(at + kWinCertificateHeaderSize, *length);
        // Round up to 8 without wrapping: a length near 2^32 ends the walk.
        const std::size_t padded = (std::size_t{*length} + 7) & ~std::size_t{7};
        // A length of 1501 pads to 1504. If the table ends right after those 1501 bytes, the walk
        // stops without a note, as only padding is absent.
        if (!body || padded > table.size() - at) break;
        at += padded;
    }
    if (!firstSignedData) {
        notes.push_back("no PKCS#7 signature in the certificate table");
        report.withoutSignedData = notes.back();
        return report;
    }

    auto signedData = ReadSignedData(*firstSignedData);
    if (!signedData) {
        notes.push_back("the PKCS#7 signature cannot be read");
        report.withoutSignedData = notes.back();
        return report;
    }
    notes.insert(notes.end(), signedData->notes.begin(), signedData->notes.end());
    report.signer = std::move(signedData->signer);
    report.digestAlgorithm = signedData->indirectDigestAlgorithm;
    report.signedDigest = std::move(signedData->indirectDigest);
    // The signer is still reported here, while digestMatches stays empty: unknown, not false.
    if (report.signedDigest.empty()) return report;
    const auto algorithm = DigestAlgorithmNamed(report.digestAlgorithm);
    if (!algorithm) {
        notes.push_back("the signed digest's algorithm (" + report.digestAlgorithm + ") is not computed here");
        return report;
    }
    const auto ranges = AuthenticodeRanges(image, fileSize);
    report.computedDigest = AuthenticodeDigest(file, ranges, *algorithm);
    // Compares only the file with the stated digest; the system's view of the signature comes
    // through JudgeSignature.
    report.digestMatches = report.computedDigest == report.signedDigest;
    return report;
}

}  // namespace core
