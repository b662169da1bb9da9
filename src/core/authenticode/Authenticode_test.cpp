#include "core/authenticode/Authenticode.h"

#include <gtest/gtest.h>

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
constexpr std::uint32_t kTableOffset = 0x800;
constexpr std::size_t kDirectoryEntry = kLfanew + 24 + 96 + 4 * 8;
constexpr std::size_t kChecksum = kLfanew + 88;

// A PE32 image of two sections listed out of file order, with a gap between their raw data
// (0x580 to 0x600), whose raw data ends at 0x800.
Bytes Image() {
    TinyPe pe{.lfanew = kLfanew,
              .sections = {{".data", 0x2000, 0x100, 0x600, 0x200, 0xC0000040}, {".text", 0x1000, 0x180, 0x400, 0x180}},
              .minimumSize = kTableOffset};
    pe.patches.push_back({kLfanew + 84, {0x00, 0x04, 0x00, 0x00}});  // SizeOfHeaders
    pe.patches.push_back({kLfanew + 116, {16, 0, 0, 0}});            // NumberOfRvaAndSizes
    auto bytes = pe.Build();
    for (std::size_t i = 0x400; i < kTableOffset; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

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
    auto unsignedImage = Signed(Image(), SignedDataStating(Bytes(32)));  // places the directory entry
    const core::MemorySource source{core::ByteView(unsignedImage)};
    const auto ranges = core::AuthenticodeRanges(*core::ReadPeImage(source), unsignedImage.size());
    const auto digest = core::AuthenticodeDigest(source, ranges, core::DigestAlgorithm::Sha256);
    return Signed(Image(), SignedDataStating(digest));
}

TEST(Authenticode, RangesSkipChecksumAndDirectoryEntryAndRunUpToTheTable) {
    const auto file = SignedImage();
    const core::MemorySource source{core::ByteView(file)};
    const auto ranges = core::AuthenticodeRanges(*core::ReadPeImage(source), file.size());
    // The gap between .text and .data included, as signing tools hash it.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {0, kChecksum},
        {kChecksum + 4, kDirectoryEntry - kChecksum - 4},
        {kDirectoryEntry + 8, kTableOffset - kDirectoryEntry - 8},
    };
    ASSERT_EQ(ranges.size(), expected.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].offset, expected[i].first) << i;
        EXPECT_EQ(ranges[i].size, expected[i].second) << i;
    }
}

TEST(Authenticode, DigestMatchesUntilASignedByteChanges) {
    struct Case {
        const char* what;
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
        if (c.offset) file[c.offset] ^= 0x01;
        const auto report = Read(file);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->digestAlgorithm, "sha256");
        EXPECT_EQ(report->signedDigest.size(), 32u);
        EXPECT_EQ(report->digestMatches, std::optional<bool>(c.matches));
        EXPECT_FALSE(report->signer);
    }
}

TEST(Authenticode, HostileTablesGiveANote) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* note;
        std::optional<bool> matches;
    };
    const auto setLength = [](std::uint32_t length) { return [=](Bytes& f) { Put32(f, kTableOffset, length); }; };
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
        for (const auto& n : report->notes) notes += n + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        EXPECT_EQ(report->digestMatches, c.matches);
    }
}

TEST(Authenticode, BytesBehindTheTableAreCountedAndNoted) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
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
        EXPECT_EQ(std::count(report->notes.begin(), report->notes.end(), note), c.behind ? 1 : 0);
        // The digest is what it was: the bytes behind are not signed, and that is the note's point.
        EXPECT_EQ(report->digestMatches, std::optional<bool>(true));
    }
}

TEST(Authenticode, EveryTruncationAndEveryFlippedSignatureByteIsReadSafely) {
    const auto full = SignedImage();
    const std::size_t signatureEnd = kTableOffset + *core::ByteView(full).U32(kTableOffset);
    for (std::size_t n = kTableOffset; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const auto report = Read(cut);
        ASSERT_TRUE(report) << n;
        // Only the padding behind the signature may go without losing it.
        EXPECT_EQ(report->digestMatches == std::optional<bool>(true), n >= signatureEnd) << n;
    }
    for (std::size_t at = kTableOffset + 8; at < full.size(); ++at) {
        auto spoilt = full;
        spoilt[at] ^= 0xFF;
        EXPECT_TRUE(Read(spoilt)) << at;
    }
}

TEST(Authenticode, UnsignedImageHasNoReport) { EXPECT_FALSE(Read(Image())); }

// A file of these bytes in the temporary folder, removed with the holder.
struct TemporaryFile {
    explicit TemporaryFile(const Bytes& bytes)
        : path(std::filesystem::temp_directory_path() /
               ("quarnel-judged-" + std::to_string(std::random_device{}()) + ".exe")) {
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
        EXPECT_EQ(asked, c.reason ? 0 : 1);
        EXPECT_EQ(judgement.notAsked, c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
        // And through the system's own check, where it has one: crypt32 must not see the table.
        const auto system = core::JudgeSignature(*report, file.path);
#ifdef _WIN32
        EXPECT_EQ(system.status.has_value(), c.reason == nullptr);
#else
        EXPECT_FALSE(system.status);
#endif
        EXPECT_EQ(system.notAsked.has_value(), c.reason != nullptr);
    }
}

TEST(Authenticode, TheSystemJudgesASignedFileWhereItHasAJudge) {
    const auto path =
        std::filesystem::temp_directory_path() / ("quarnel-judged-" + std::to_string(std::random_device{}()) + ".exe");
    const auto bytes = SignedImage();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto status = core::JudgeSignedFile(path);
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
