/*
 * Builds small PE images and PKCS#7 messages in memory, spoils them in chosen places and checks
 * what the signature code reports. The image tests go from Image through SignedImage to Read,
 * which parses the file and returns its report. The signer tests leave out the PE file and pass
 * the output of SignatureBy straight to ReadSignedData. The last tests write signed images to
 * temporary files, because the system's judge works on a path. All image cases share the offsets
 * below, which must agree with the layout that Image builds; expectations that depend on the
 * system stand under _WIN32.
 */
#include "core/authenticode/Authenticode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/testing/SignedData.h"
#include "core/testing/TinyPe.h"

namespace {

using core::testing::Put32;
using core::testing::SignedDataStating;
using core::testing::TinyPe;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLfanew = 0x80;
// The raw data ends here, so the certificate table follows it directly. Tests use this both as the
// end of the signed bytes and as the place of the first table entry.
constexpr std::uint32_t kTableOffset = 0x800;
// The PE signature and file header take 24 bytes, a PE32 optional header has 96 bytes before its
// directories, and each directory takes 8. The certificate table is number 4, so this is 0x80 + 24
// + 96 + 32 = 0x118.
constexpr std::size_t kDirectoryEntry = kLfanew + 24 + 96 + 4 * 8;
// The checksum lies 64 bytes into the optional header: 0x80 + 24 + 64 = 0xD8.
constexpr std::size_t kChecksum = kLfanew + 88;

// A PE32 image of two sections listed out of file order, with a gap between their raw data
// (0x580 to 0x600), whose raw data ends at 0x800.
Bytes Image() {
    TinyPe pe{.lfanew = kLfanew,
              .sections = {{".data", 0x2000, 0x100, 0x600, 0x200, 0xC0000040}, {".text", 0x1000, 0x180, 0x400, 0x180}},
              .minimumSize = kTableOffset};
    // Little-endian 0x400, the file offset at which the raw data of .text begins.
    pe.patches.push_back({kLfanew + 84, {0x00, 0x04, 0x00, 0x00}});  // SizeOfHeaders
    // The count must exceed 4 for the certificate table's directory entry to exist.
    pe.patches.push_back({kLfanew + 116, {16, 0, 0, 0}});            // NumberOfRvaAndSizes
    auto bytes = pe.Build();
    // Fills the gap between the sections too. As 7 is odd, any 256 bytes in a row are all
    // different, so a hash over a wrong range is unlikely to go unnoticed.
    for (std::size_t i = 0x400; i < kTableOffset; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

// Nothing is returned both for bytes that are no PE image and for an image without a signature
// report. The source only views the file, which must live until the report is made.
std::optional<core::SignatureReport> Read(const Bytes& file) {
    const core::MemorySource source{core::ByteView(file)};
    const auto image = core::ReadPeImage(source);
    if (!image) return std::nullopt;
    return core::ReadSignature(source, *image);
}

// `image` with a certificate table of one PKCS#7 entry holding `der` appended, and the directory set.
Bytes Signed(Bytes image, const Bytes& der) {
    return core::testing::WithCertificateTable(std::move(image), core::kWinCertTypePkcsSignedData, der, kLfanew);
}

// The image signed with the digest the Authenticode rules give it.
Bytes SignedImage() {
    // The digest depends on where the table begins, so a first image is signed with a placeholder.
    // Its value does not matter, because neither the table nor its directory entry is hashed.
    auto unsignedImage = Signed(Image(), SignedDataStating(Bytes(32)));  // places the directory entry
    const core::MemorySource source{core::ByteView(unsignedImage)};
    const auto ranges = core::AuthenticodeRanges(*core::ReadPeImage(source), unsignedImage.size());
    const auto digest = core::AuthenticodeDigest(source, ranges, core::DigestAlgorithm::Sha256);
    // A fresh image with the real digest. This is also 32 bytes long, like the placeholder, so the
    // message keeps its size and the layout measured above still holds.
    return Signed(Image(), SignedDataStating(digest));
}

TEST(Authenticode, RangesSkipChecksumAndDirectoryEntryAndRunUpToTheTable) {
    const auto file = SignedImage();
    const core::MemorySource source{core::ByteView(file)};
    // With the constants above, the expected ranges are 0xD8 bytes from 0, 0x3C bytes from 0xDC
    // and 0x6E0 bytes from 0x120, which ends at 0x800.
    const auto ranges = core::AuthenticodeRanges(*core::ReadPeImage(source), file.size());
    // The gap between .text and .data included, as signing tools hash it.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {0, kChecksum},
        {kChecksum + 4, kDirectoryEntry - kChecksum - 4},
        {kDirectoryEntry + 8, kTableOffset - kDirectoryEntry - 8},
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists by the size of one.
    ASSERT_EQ(ranges.size(), expected.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].offset, expected[i].first) << i;
        EXPECT_EQ(ranges[i].size, expected[i].second) << i;
    }
}

TEST(Authenticode, DigestMatchesUntilASignedByteChanges) {
    struct Case {
        const char* what;
        // With 0 meaning no change, the first byte of the file cannot be a case of its own.
        std::size_t offset;  // of the byte changed; 0 for none
        bool matches;
    };
    const Case cases[] = {
        {"untouched", 0, true},
        {"the checksum", kChecksum, true},
        {"a byte of .text", 0x480, false},
        {"a byte in the gap between .text and .data", 0x590, false},
        {"a byte between the section table and SizeOfHeaders", 0x300, false},
        {"the last byte of .data", 0x7FF, false},
        {"a header byte", kLfanew + 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = SignedImage();
        // Flipping one bit is sure to change the byte, whatever its value.
        if (c.offset) file[c.offset] ^= 0x01;
        const auto report = Read(file);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->digestAlgorithm, "sha256");
        EXPECT_EQ(report->signedDigest.size(), 32u);
        // Compared as an optional, so that a digest that was not compared at all fails the test
        // instead of passing for a mismatch.
        EXPECT_EQ(report->digestMatches, std::optional<bool>(c.matches));
        // SignedDataStating gives a message without a signer, and the digest is compared
        // nonetheless.
        EXPECT_FALSE(report->signer);
    }
}

TEST(Authenticode, HostileTablesGiveANote) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* note;
        // Empty when no stated digest can be read, so nothing is compared. It is true when only a
        // size is wrong and the signature can still be reached.
        std::optional<bool> matches;
    };
    // Overwrites the first field of the table entry, its length. The inner lambda copies the
    // value, because it runs after setLength has returned.
    const auto setLength = [](std::uint32_t length) { return [=](Bytes& f) { Put32(f, kTableOffset, length); }; };
    // An entry starts with an 8-byte header: the length in 4 bytes, the revision in 2 and the type
    // in 2, with the DER at +8. A length of 4 or a table of 6 bytes is therefore too short for the
    // header, and byte +6 changes the type.
    const Case cases[] = {
        {"table past the end", [](Bytes& f) { Put32(f, kDirectoryEntry, 0x10000); }, "lies outside the file", {}},
        {"size past the end", [](Bytes& f) { Put32(f, kDirectoryEntry + 4, 0xFFFFFFF0); }, "past the end of the file",
         true},
        {"entry length 4", setLength(4), "states a length of 4", {}},
        {"entry length past the table", setLength(0x7FFFFFFF), "runs past the table", true},
        {"entry length near 2^32", setLength(0xFFFFFFFF), "runs past the table", true},
        {"header cut", [](Bytes& f) { Put32(f, kDirectoryEntry + 4, 6); }, "cut off", {}},
        {"not PKCS#7", [](Bytes& f) { f[kTableOffset + 6] = 1; }, "no PKCS#7 signature", {}},
        {"garbage DER", [](Bytes& f) { std::fill(f.begin() + kTableOffset + 8, f.end(), 0xA5); }, "cannot be read", {}},
        {"table cut short", [](Bytes& f) { f.resize(kTableOffset + 40); }, "cannot be read", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = SignedImage();
        c.spoil(file);
        const auto report = Read(file);
        ASSERT_TRUE(report);
        std::string notes;
        // The line break keeps a search text from matching across the end of one note and the
        // start of the next.
        for (const auto& n : report->notes) notes += n + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        EXPECT_EQ(report->digestMatches, c.matches);
    }
}

TEST(Authenticode, BytesBehindTheTableAreCountedAndNoted) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        // How many bytes lie behind the table as the directory states it. It is 0 when the stated
        // size runs past the end of the file.
        std::uint64_t behind;
    };
    const Case cases[] = {
        {"none", [](Bytes&) {}, 0},
        {"16 bytes appended", [](Bytes& f) { f.insert(f.end(), 16, 0x5A); }, 16},
        {"zeros the directory does not count", [](Bytes& f) { f.insert(f.end(), 8, 0); }, 8},
        {"a directory past the end", [](Bytes& f) { Put32(f, kDirectoryEntry + 4, 0xFFFFFFF0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = SignedImage();
        c.change(file);
        const auto report = Read(file);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytesAfterTable, c.behind);
        const std::string note =
            std::to_string(c.behind) + " bytes follow the certificate table; the signature does not cover them";
        // Counts whole notes, so a repeated note fails as well as a missing one. With nothing
        // behind the table, no "0 bytes" note may appear.
        EXPECT_EQ(std::count(report->notes.begin(), report->notes.end(), note), c.behind ? 1 : 0);
        // The digest is what it was: the bytes behind are not signed, and that is the note's point.
        EXPECT_EQ(report->digestMatches, std::optional<bool>(true));
    }
}

TEST(Authenticode, EveryTruncationAndEveryFlippedSignatureByteIsReadSafely) {
    const auto full = SignedImage();
    // The entry's own length leaves out the padding that follows it, so this is the end of the DER
    // and not always the end of the file.
    const std::size_t signatureEnd = kTableOffset + *core::ByteView(full).U32(kTableOffset);
    // Starts at the table, so the signed bytes stay whole in each cut and only the signature is
    // lost. The directory goes on stating the full size.
    for (std::size_t n = kTableOffset; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const auto report = Read(cut);
        ASSERT_TRUE(report) << n;
        // Only the padding behind the signature may go without losing it.
        EXPECT_EQ(report->digestMatches == std::optional<bool>(true), n >= signatureEnd) << n;
    }
    // Starts behind the 8-byte entry header, whose fields have cases of their own above. Only the
    // presence of a report is asked for, as the outcome depends on the byte that is spoilt.
    for (std::size_t at = kTableOffset + 8; at < full.size(); ++at) {
        auto spoilt = full;
        spoilt[at] ^= 0xFF;
        EXPECT_TRUE(Read(spoilt)) << at;
    }
}

// A signature by "CN=Test Signer, O=Quarnel" (serial 0x0a, issued by "CN=Test CA, O=Quarnel"),
// with the signer's and the countersigner's certificates when `withCertificates`, its own
// signing time when `signedAt` is set, and these unsigned attributes.
Bytes SignatureBy(const Bytes& unsignedAttributes, bool withCertificates = true, const std::string& signedAt = "") {
    using namespace core::testing;
    // Names are built from the least specific part to the most specific, while the expected texts
    // read the other way round: "CN=Test CA, O=Quarnel".
    const auto ca = NameOf({{"O", "Quarnel"}, {"CN", "Test CA"}});
    // The signer's certificate must come first, because a test below checks it at index 0.
    const auto certificates = withCertificates
                                  ? Cat({CertificateOf(0x0A, ca, NameOf({{"O", "Quarnel"}, {"CN", "Test Signer"}})),
                                         CertificateOf(0x0C, ca, NameOf({{"O", "Quarnel"}, {"CN", "Counter Signer"}}))})
                                  : Bytes{};
    const auto signedAttributes = signedAt.empty() ? Bytes{} : SigningTimeAttribute(signedAt);
    // This digest belongs to no image. These messages go directly to ReadSignedData, which reports
    // the digest without comparing it.
    return SignedDataOf(1, IndirectDataStating(Bytes(32, 0x33)), certificates,
                        SignerInfoOf(ca, 0x0A, kSha256Oid, signedAttributes, unsignedAttributes));
}

Bytes Countersigned() {
    using namespace core::testing;
    // Issuer and serial are those of the second certificate in SignatureBy, which is how the
    // countersigner's subject is found. The time has a two-digit year and reads as
    // 2020-02-02T02:02:02Z.
    return CounterSignatureAttribute(NameOf({{"O", "Quarnel"}, {"CN", "Test CA"}}), 0x0C, "200202020202Z");
}

// The authority's certificate lies in the token only.
Bytes Timestamped() {
    using namespace core::testing;
    // An issuer other than "Test CA", so the authority can be found only through the certificate
    // inside the token. The time below has a four-digit year and reads as 2023-11-14T22:13:20Z.
    const auto tsaCa = NameOf({{"CN", "TSA CA"}});
    return TimestampAttribute(CertificateOf(0x0B, tsaCa, NameOf({{"O", "Quarnel"}, {"CN", "Test TSA"}})), tsaCa, 0x0B,
                              "20231114221320Z");
}

TEST(Authenticode, TheTimestampSignerAndTheChainAreReadOnEverySystem) {
    using Source = core::SigningTimeSource;
    const core::Signer counter{"CN=Counter Signer, O=Quarnel", "CN=Test CA, O=Quarnel", "0c", "sha1",
                               "2020-02-02T02:02:02Z",         Source::CounterSignature};
    const core::Signer authority{"CN=Test TSA, O=Quarnel", "CN=TSA CA",      "0b", "sha256",
                                 "2023-11-14T22:13:20Z",   Source::Timestamp};
    struct Case {
        const char* what;
        Bytes der;
        std::optional<core::Signer> timestampSigner;
        std::string signerSubject;
        std::optional<std::string> signingTime;  // the signer's
        std::optional<Source> signingTimeSource;
        bool certificates;
    };
    const Case cases[] = {
        {"countersigned", SignatureBy(Countersigned()), counter, "CN=Test Signer, O=Quarnel", counter.signingTime,
         Source::CounterSignature, true},
        {"timestamped", SignatureBy(Timestamped()), authority, "CN=Test Signer, O=Quarnel", authority.signingTime,
         Source::Timestamp, true},
        {"the signer's own time stays its time", SignatureBy(Timestamped(), true, "210101000000Z"), authority,
         "CN=Test Signer, O=Quarnel", "2021-01-01T00:00:00Z", Source::SignedAttribute, true},
        // The countersigner is then named by its issuer and serial alone.
        {"no certificates", SignatureBy(Countersigned(), false),
         core::Signer{"", counter.issuer, "0c", "sha1", counter.signingTime, Source::CounterSignature}, "",
         counter.signingTime, Source::CounterSignature, false},
        {"neither", SignatureBy({}), std::nullopt, "CN=Test Signer, O=Quarnel", std::nullopt, std::nullopt, true},
    };
    // Compares the six fields that the expected signers set, the source of the time included.
    const auto same = [](const core::Signer& a, const core::Signer& b) {
        return a.subject == b.subject && a.issuer == b.issuer && a.serialNumber == b.serialNumber &&
               a.digestAlgorithm == b.digestAlgorithm && a.signingTime == b.signingTime &&
               a.signingTimeSource == b.signingTimeSource;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = core::ReadSignedData(core::ByteView(c.der));
        ASSERT_TRUE(data);
        ASSERT_TRUE(data->signer);
        EXPECT_EQ(data->signer->subject, c.signerSubject);
        // Issuer and serial come from the signer info itself, so they are expected even in the
        // case without certificates, where the subject is empty.
        EXPECT_EQ(data->signer->issuer, "CN=Test CA, O=Quarnel");
        EXPECT_EQ(data->signer->serialNumber, "0a");
        EXPECT_EQ(data->signer->signingTime, c.signingTime);
        EXPECT_EQ(data->signer->signingTimeSource, c.signingTimeSource);
        // Stops on a mismatch, so that both optionals can be dereferenced below.
        ASSERT_EQ(data->timestampSigner.has_value(), c.timestampSigner.has_value());
        if (c.timestampSigner) {
            EXPECT_TRUE(same(*data->timestampSigner, *c.timestampSigner))
                << data->timestampSigner->subject << " | " << data->timestampSigner->issuer << " | "
                << data->timestampSigner->serialNumber << " | " << data->timestampSigner->digestAlgorithm << " | "
                << data->timestampSigner->signingTime.value_or("-");
        }
        // The token's certificates are not the signature's.
        ASSERT_EQ(data->certificates.size(), c.certificates ? 2u : 0u);
        if (c.certificates) {
            EXPECT_EQ(data->certificates[0].subject, "CN=Test Signer, O=Quarnel");
            EXPECT_EQ(data->certificates[0].notBefore, "2023-01-01T00:00:00Z");
            EXPECT_EQ(data->certificates[0].notAfter, "2033-01-01T00:00:00Z");
        }
#ifdef _WIN32
        // The system judges every signer whose certificate it has; none trusts this one.
        const auto expected = c.certificates ? data->chain : core::ChainStatus::NoSignerCertificate;
        EXPECT_EQ(data->chain, expected) << core::ChainStatusName(data->chain);
        // With certificates the exact status is left open, as it may differ between systems; this
        // line and the next only rule out that no check was made or that the signer is trusted.
        EXPECT_NE(data->chain, core::ChainStatus::NotChecked);
        EXPECT_NE(data->chain, core::ChainStatus::Trusted);
#else
        EXPECT_EQ(data->chain, core::ChainStatus::NotChecked);
#endif
    }
}

TEST(Authenticode, EveryTruncationAndEveryFlippedByteOfASignerIsReadSafely) {
    // Both kinds of timestamp at once: the countersignature is read first.
    const auto full = SignatureBy(core::testing::Cat({Countersigned(), Timestamped()}));
    const auto data = core::ReadSignedData(core::ByteView(full));
    ASSERT_TRUE(data && data->timestampSigner);
    // Both attributes are present, and the countersignature wins because it yields a time.
    EXPECT_EQ(data->timestampSigner->signingTimeSource, core::SigningTimeSource::CounterSignature);
    // A cut message is no message.
    for (std::size_t n = 0; n < full.size(); ++n) {
        // The outer SEQUENCE states the full length, so each shorter copy has to be refused, the
        // empty one at n = 0 included.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadSignedData(core::ByteView(cut))) << n;
    }
    // A spoilt byte loses what it spoils, and never makes up a time: the one vouched for is
    // the countersigner's or, where that is lost, the authority's.
    const std::optional<std::string> times[] = {"2020-02-02T02:02:02Z", "2023-11-14T22:13:20Z", std::nullopt};
    for (std::size_t at = 0; at < full.size(); ++at) {
        auto spoilt = full;
        spoilt[at] ^= 0xFF;
        const auto read = core::ReadSignedData(core::ByteView(spoilt));
        // Losing the message or its timestamp signer is a fair outcome for a spoilt byte; only a
        // time that is reported needs checking.
        if (!read || !read->timestampSigner) continue;
        const auto time = read->timestampSigner->signingTime;
        // An absent time is in the list, so a time that is not found there has a value, and the
        // message may dereference it.
        EXPECT_NE(std::find(std::begin(times), std::end(times), time), std::end(times)) << at << " " << *time;
    }
}

// The same image gives a report once it is signed, so what is missing here is the certificate
// table and not a readable PE header.
TEST(Authenticode, UnsignedImageHasNoReport) { EXPECT_FALSE(Read(Image())); }

// A file of these bytes in the temporary folder, removed with the holder.
struct TemporaryFile {
    // The random number keeps test processes that run at the same time from writing to the same
    // file.
    explicit TemporaryFile(const Bytes& bytes)
        : path(std::filesystem::temp_directory_path() /
               ("quarnel-judged-" + std::to_string(std::random_device{}()) + ".exe")) {
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before a judge opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TemporaryFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

TEST(Authenticode, TheSystemIsNeverShownATableWithoutASignedData) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* reason;  // nothing: the system is asked
    };
    const auto x509Only = [](Bytes& f) {
        // One X.509 entry: a certificate, where a PKCS#7 SignedData would be.
        f[kTableOffset + 6] = 1;
        Put32(f, kTableOffset + 8, 0x30820100);
    };
    const Case cases[] = {
        {"an X.509 entry only", x509Only, "no PKCS#7 signature in the certificate table"},
        {"an X.509 entry and a cut one",
         [&](Bytes& f) {
             x509Only(f);
             // The table now ends four bytes after the first entry's stated length, too little for
             // the 8-byte header of a second entry.
             Put32(f, kDirectoryEntry + 4, *core::ByteView(f).U32(kTableOffset) + 4);
         },
         "no PKCS#7 signature in the certificate table"},
        {"a header cut", [](Bytes& f) { Put32(f, kDirectoryEntry + 4, 6); },
         "no PKCS#7 signature in the certificate table"},
        {"a table past the end", [](Bytes& f) { Put32(f, kDirectoryEntry, 0x10000); },
         "the certificate table lies outside the file"},
        {"garbage DER", [](Bytes& f) { std::fill(f.begin() + kTableOffset + 8, f.end(), 0xA5); },
         "the PKCS#7 signature cannot be read"},
        {"a SignedData cut short", [](Bytes& f) { f.resize(kTableOffset + 40); },
         "the PKCS#7 signature cannot be read"},
        {"a SignedData", [](Bytes&) {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = SignedImage();
        c.spoil(bytes);
        const auto report = Read(bytes);
        ASSERT_TRUE(report);
        const TemporaryFile file(bytes);
        int asked = 0;
        const auto judgement = core::JudgeSignature(*report, file.path, [&](const std::filesystem::path& path) {
            ++asked;
            EXPECT_EQ(path, file.path);
            return std::optional<std::uint32_t>(0x800B0100);
        });
        // A reason and a call exclude each other: a table without a readable SignedData leads to
        // no call, a good one to exactly one.
        EXPECT_EQ(asked, c.reason ? 0 : 1);
        EXPECT_EQ(judgement.notAsked, c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
        // And through the system's own check, where it has one: crypt32 must not see the table.
        const auto system = core::JudgeSignature(*report, file.path);
#ifdef _WIN32
        EXPECT_EQ(system.status.has_value(), c.reason == nullptr);
#else
        // JudgeSignedFile gives no verdict on these systems, so the status is empty even for the
        // well-formed table.
        EXPECT_FALSE(system.status);
#endif
        // The reason speaks of the table and not of the system, so it stays empty for a good table
        // even where no judge exists.
        EXPECT_EQ(system.notAsked.has_value(), c.reason != nullptr);
    }
}

TEST(Authenticode, TheSystemJudgesASignedFileWhereItHasAJudge) {
    const auto path =
        std::filesystem::temp_directory_path() / ("quarnel-judged-" + std::to_string(std::random_device{}()) + ".exe");
    const auto bytes = SignedImage();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Asked while the file still exists, as the judge is given nothing but its path.
    const auto status = core::JudgeSignedFile(path);
    // Removed before the checks, because a failing ASSERT leaves the function at once and the file
    // would stay behind.
    std::filesystem::remove(path);
#ifdef _WIN32
    // Its digest matches, but the signature names no signer: never trusted.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0u);
#else
    EXPECT_FALSE(status);
#endif
}

}  // namespace
