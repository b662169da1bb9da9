/*
 * Recognizes .NET's application host in a PE image and tells whether a bundle of the app's files
 * goes with it. DetectDotnetHost leads: it searches the head of ".data" for the signature, and
 * only once that is found looks in ".rdata" for the version and at the file offset kept before the
 * signature for a bundle header. The signature decides whether a finding is added, the header
 * which of two names it gets, and the version only adds detail. The three readers it calls work on
 * plain byte views and need no image.
 */
#include "core/detect/evidence/DotnetHost.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {

// The signature of the host's bundle placeholder (the SDK's HostModel looks for the same bytes).
constexpr std::array<std::uint8_t, 32> kBundleSignature = {
    0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32,
    0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae};
// The most of ".data" searched: the placeholder lies near its start (0x120 into it in 8.0's).
constexpr std::size_t kDataHead = 16 * 1024;
// The most of ".rdata" searched for the version text (about 47 KB into 8.0's).
constexpr std::size_t kReadOnlyHead = 256 * 1024;
// Counted in characters, not bytes: in UTF-16 a version of 48 characters takes 96 bytes.
constexpr std::size_t kMostVersion = 48;
// A bundle's header: the format's major and minor version, the number of files; no version of the
// format has gone past 6, nor a bundle past a few thousand files.
constexpr std::uint32_t kMostBundleMajor = 100;
constexpr std::uint32_t kMostBundleFiles = 1U << 20;
constexpr std::size_t kBundleHeaderHead = 12;

// The result points into `image.sections`, so it holds only while that list is left unchanged. Of
// several sections with the same name the first is taken.
const SectionHeader* SectionNamed(const PeImage& image, std::string_view name) {
    const auto at = std::find_if(image.sections.begin(), image.sections.end(),
                                 [&](const SectionHeader& s) { return s.name == name; });
    return at == image.sections.end() ? nullptr : &*at;
}

}  // namespace

std::optional<DotnetHostSignature> FindDotnetHostSignature(ByteView data) {
    const auto bytes = data.bytes();
    const auto at = std::search(bytes.begin(), bytes.end(), kBundleSignature.begin(), kBundleSignature.end());
    if (at == bytes.end()) return std::nullopt;
    const auto offset = static_cast<std::size_t>(at - bytes.begin());
    if (offset < 8) return std::nullopt;  // no room for the bundle's offset before it
    // The offset is put together from two 32-bit halves, the low one first: 0x34567890 and 0x12
    // make 0x1234567890.
    const auto low = data.U32(offset - 8);
    const auto high = data.U32(offset - 4);
    if (!low || !high) return std::nullopt;
    return DotnetHostSignature{offset, (std::uint64_t{*high} << 32) | *low};
}

// The fixed text stands after the version, so each hit is read backwards from there, one character
// at a time, up to a character that no version holds. A hit that gives no version is passed over
// for the next.
std::optional<std::string> FindDotnetHostVersion(ByteView readOnlyData) {
    // Windows builds keep the text in UTF-16 (the host's texts are wide there), others in bytes.
    const auto text = AsText(readOnlyData);
    for (const std::size_t width : {std::size_t{2}, std::size_t{1}}) {
        std::string commit;
        for (const char c : std::string_view(" @Commit: ")) {
            commit += c;
            if (width == 2) commit += '\0';
        }
        for (auto at = text.find(commit); at != std::string_view::npos; at = text.find(commit, at + 1)) {
            std::string version;
            std::size_t from = at;
            // The walk may take a 49th character, which tells a text that is too long from one of
            // exactly 48. `from >= width` keeps both reads below inside the text.
            while (from >= width && version.size() <= kMostVersion) {
                const char c = text[from - width];
                // The high byte of a UTF-16 character stands just before `from`. When it is not
                // zero the character is no ASCII one, even if its low byte looks like a digit.
                if (width == 2 && text[from - 1] != '\0') break;
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                      c == '-'))
                    break;
                version.insert(version.begin(), c);
                from -= width;
            }
            // Letters are taken on the walk so that they can spoil the result: "x9.0.0" is read
            // whole and refused for its front, where a stop at the x would have left a plausible
            // "9.0.0".
            if (version.empty() || version.size() > kMostVersion || version.front() < '0' || version.front() > '9' ||
                version.find('.') == std::string::npos)
                continue;
            return version;
        }
    }
    return std::nullopt;
}

std::optional<DotnetBundleHeader> ReadDotnetBundleHeader(ByteView bytes) {
    const auto major = bytes.U32(0);
    const auto minor = bytes.U32(4);
    const auto files = bytes.U32(8);
    if (!major || !minor || !files) return std::nullopt;
    // Twelve bytes at a wrong offset also make three numbers, so their ranges tell a header from
    // other data. The minor version is passed on unchecked.
    if (*major == 0 || *major > kMostBundleMajor || *files == 0 || *files > kMostBundleFiles) return std::nullopt;
    return DotnetBundleHeader{*major, *minor, *files};
}

void DetectDotnetHost(ImageReader& reader, std::uint64_t fileSize, Findings& found) {
    const auto& image = reader.Image();
    const auto* data = SectionNamed(image, ".data");
    if (!data) return;
    const auto head = reader.Bytes(data->virtualAddress, std::min<std::size_t>(data->virtualSize, kDataHead));
    if (!head) return;
    const auto signature = FindDotnetHostSignature(*head);
    if (!signature) return;
    std::string evidence = "the host's bundle signature in \".data\" at " +
                           HexNumber(static_cast<std::uint32_t>(signature->at)) + " into it";
    std::optional<std::string> version;
    if (const auto* rdata = SectionNamed(image, ".rdata"))
        if (const auto bytes =
                reader.Bytes(rdata->virtualAddress, std::min<std::size_t>(rdata->virtualSize, kReadOnlyHead)))
            version = FindDotnetHostVersion(*bytes);
    if (version) evidence += "; the host's \"" + *version + " @Commit\" in \".rdata\"";
    const auto offset = signature->bundleHeaderOffset;
    // The offset is a number read from the file, so it is held against the file's size before
    // anything is read there. Where no header can be read, control falls through to the plain host
    // below.
    if (offset != 0 && offset < fileSize) {
        if (const auto header = ReadDotnetBundleHeader(reader.FileBytes(offset, kBundleHeaderHead))) {
            evidence += "; its bundle header (format " + std::to_string(header->major) + "." +
                        std::to_string(header->minor) + ", " + std::to_string(header->files) +
                        " files) at file offset " + HexNumber(static_cast<std::uint32_t>(offset));
            found.Add(DetectionKind::Bundler, ".NET single-file bundle", version.value_or(""), evidence);
            return;
        }
    }
    if (offset != 0)
        evidence += "; the bundle's offset " + HexNumber(static_cast<std::uint32_t>(offset)) + " leads to no bundle";
    found.Add(DetectionKind::Bundler, ".NET apphost", version.value_or(""), evidence);
}

}  // namespace core
