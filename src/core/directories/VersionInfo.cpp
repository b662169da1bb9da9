/*
 * Parses the nested, length-prefixed blocks of a version resource into a VersionInfo, and turns
 * their UTF-16 text into UTF-8. ReadBlock decodes one block at an offset, Children steps through
 * the blocks inside a parent, and ParseVersionInfo nests such walks: root, then group, then table
 * or translation, then string pair. A child is limited to the end of its parent, so a wrong length
 * in the data cannot lead a walk outside the enclosing block. Offsets count from the start of the
 * root block, and text is copied into the result, so the strings do not depend on the input bytes.
 */
#include "core/directories/VersionInfo.h"

#include <algorithm>

#include "core/format/VersionInfoLayout.h"

namespace core {

namespace {

// Encodes one code point in one to four bytes; shifts bind tighter than |, so no extra parentheses
// are needed. U+20AC takes the third branch and gives E2 82 AC. Surrogates are not filtered here:
// the caller replaces them first.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Values and children start on the next 4-byte boundary.
std::size_t Align4(std::size_t at) {
    // The mask below is built for 4, so another alignment must not compile unnoticed.
    static_assert(version_block::kAlignment == 4);
    // 37 to 40 all give 40, and an offset already on a boundary stays where it is.
    return (at + 3) & ~std::size_t{3};
}

// A block of the tree: length, value length, type, key, then (4-aligned) value and children.
struct Block {
    std::size_t start = 0;
    std::size_t end = 0;  // within the view, cut to it
    // Counts characters when the type is text and bytes otherwise; ReadBlock does the conversion.
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    // Equals `end` when the key leaves no room for a value, as does childrenStart when nothing
    // follows the value.
    std::size_t valueStart = 0;
    std::size_t childrenStart = 0;
};

// The UTF-16 text from `at` up to its terminator or `end`; `next` gets the offset past it.
std::string TextAt(ByteView view, std::size_t at, std::size_t end, std::size_t* next = nullptr) {
    // `end` must lie within the view, because the results of U16 and Sub are dereferenced
    // unchecked. A single byte left over before `end` is not read.
    std::size_t stop = at;
    constexpr std::size_t kCharacter = version_block::kCharacterSize;
    while (stop + kCharacter <= end && *view.U16(stop) != 0) stop += kCharacter;
    // Without a terminator, stepping over one would pass the end, so the offset is held at `end`.
    if (next) *next = std::min(stop + kCharacter, end);
    return Utf8FromUtf16(*view.Sub(at, stop - at));
}

// Yields nothing when the header does not fit before `limit` or the length is too small. Otherwise
// `end`, valueStart and childrenStart are all cut to the limit, so callers can use them without
// checking again.
std::optional<Block> ReadBlock(ByteView view, std::size_t at, std::size_t limit) {
    const auto header =
        at + version_block::kHeaderSize <= limit ? view.Sub(at, version_block::kHeaderSize) : std::nullopt;
    if (!header) return std::nullopt;
    const std::uint16_t length = *Read(*header, version_block::kLength);
    // A length of 0 would leave the next sibling at the same offset and Children would loop
    // forever.
    if (length < version_block::kHeaderSize) return std::nullopt;
    Block block;
    block.start = at;
    block.end = std::min(at + length, limit);
    block.valueLength = *Read(*header, version_block::kValueLength);
    block.type = *Read(*header, version_block::kType);
    std::size_t keyEnd = 0;
    block.key = TextAt(view, at + version_block::kKey, block.end, &keyEnd);
    block.valueStart = std::min(Align4(keyEnd), block.end);
    // A text value of length 5 takes up 10 bytes, a binary one 5.
    const std::size_t valueBytes = block.type == version_block::kTextType
                                       ? std::size_t{block.valueLength} * version_block::kCharacterSize
                                       : block.valueLength;
    // The inner min keeps the value inside the block, and its subtraction cannot wrap since
    // valueStart is at most `end`. Aligning may step past the end again, hence the outer min. A
    // binary value of 52 bytes at 40 puts the children at 92.
    block.childrenStart =
        std::min(Align4(block.valueStart + std::min(valueBytes, block.end - block.valueStart)), block.end);
    return block;
}

// Each child of `parent` in turn, until `visit` returns false.
template <typename Visit>
void Children(ByteView view, const Block& parent, Visit visit) {
    // Ends quietly at the first block that cannot be read: without its length the next sibling
    // cannot be found.
    for (std::size_t at = parent.childrenStart; at + version_block::kHeaderSize <= parent.end;) {
        const auto child = ReadBlock(view, at, parent.end);
        if (!child) return;
        if (!visit(*child)) return;
        // The padding between siblings is not part of a child's length, so it is skipped here.
        at = Align4(child->end);
    }
}

}  // namespace

std::string Utf8FromUtf16(ByteView utf16) {
    std::string out;
    AppendUtf8FromUtf16(utf16, out);
    return out;
}

void AppendUtf8FromUtf16(ByteView utf16, std::string& out) {
    // One byte for each UTF-16 unit is exact for ASCII; other text makes the string grow further.
    out.reserve(out.size() + utf16.size() / 2);
    for (std::size_t at = 0; at + 2 <= utf16.size(); at += 2) {
        std::uint32_t c = *utf16.U16(at);
        // A high surrogate counts as half of a pair only when a low one follows directly;
        // otherwise it falls through to the replacement below.
        if (c >= 0xD800 && c < 0xDC00 && at + 4 <= utf16.size()) {
            const std::uint32_t low = *utf16.U16(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low half; the loop itself adds the other two bytes.
                at += 2;
                continue;
            }
        }
        // Only the lone surrogate is replaced. The unit after it is decoded by itself in the next
        // round.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        AppendUtf8(out, c);
    }
}

// 0x000A0000 and 0x4A610001 give "10.0.19041.1".
std::string VersionText(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
    return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) + "." +
           std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
}

// The comparison is exact, including case. The pointer leads into this object's tables, so it is
// valid only while they are unchanged.
const std::string* VersionInfo::Find(const std::string& key) const {
    for (const auto& table : tables)
        for (const auto& pair : table.strings)
            if (pair.key == key) return &pair.value;
    return nullptr;
}

std::optional<VersionInfo> ParseVersionInfo(ByteView block) {
    const auto view = block.Clamped(0, kMaxVersionSize);
    const auto root = ReadBlock(view, 0, view.size());
    if (!root || root->key != "VS_VERSION_INFO") return std::nullopt;
    VersionInfo info;
    // The length has 16 bits and so stays below the 64 KiB cap; a shortfall means that the given
    // bytes themselves end too early. ReadBlock has already read this header, so the dereference
    // holds.
    if (root->end < *Read(view, version_block::kLength))
        info.notes.push_back("the version block is cut by the end of its resource");
    // A shorter value is passed over without a note and leaves `fixed` empty.
    if (root->valueLength >= fixed_file_info::kSize) {
        namespace ffi = fixed_file_info;
        // Sub can fail although the stated length is sufficient, when the value runs past the
        // view; that case gets the same note as a wrong signature.
        const auto fixed = view.Sub(root->valueStart, ffi::kSize);
        if (fixed && Read(*fixed, ffi::kSignature) == ffi::kSignatureValue) {
            FixedFileInfo f;
            f.structVersion = *Read(*fixed, ffi::kStrucVersion);
            f.fileVersionMs = *Read(*fixed, ffi::kFileVersionMs);
            f.fileVersionLs = *Read(*fixed, ffi::kFileVersionLs);
            f.productVersionMs = *Read(*fixed, ffi::kProductVersionMs);
            f.productVersionLs = *Read(*fixed, ffi::kProductVersionLs);
            f.fileFlagsMask = *Read(*fixed, ffi::kFileFlagsMask);
            f.fileFlags = *Read(*fixed, ffi::kFileFlags);
            f.fileOs = *Read(*fixed, ffi::kFileOs);
            f.fileType = *Read(*fixed, ffi::kFileType);
            f.fileSubtype = *Read(*fixed, ffi::kFileSubtype);
            f.fileDate = std::uint64_t{*Read(*fixed, ffi::kFileDateMs)} << 32 | *Read(*fixed, ffi::kFileDateLs);
            info.fixed = f;
        } else {
            info.notes.push_back("the fixed file information lacks its signature");
        }
    }
    // Counts the pairs over all tables together, so the limit holds for the whole block.
    std::size_t kept = 0;
    Children(view, *root, [&](const Block& group) {
        if (group.key == "StringFileInfo") {
            Children(view, group, [&](const Block& table) {
                VersionStringTable strings{table.key, {}};
                Children(view, table, [&](const Block& pair) {
                    // The pair after the last one allowed causes the note and ends this table;
                    // what was collected so far is still stored below.
                    if (kept == kMaxVersionStrings) {
                        info.notes.push_back("more than " + std::to_string(kMaxVersionStrings) +
                                             " version strings; the rest left out");
                        return false;
                    }
                    ++kept;
                    // The value runs to its terminator: its stated length is in characters for
                    // some linkers and in bytes for others.
                    strings.strings.push_back(
                        {pair.key, pair.valueLength == 0 ? std::string() : TextAt(view, pair.valueStart, pair.end)});
                    return true;
                });
                info.tables.push_back(std::move(strings));
                // Once the limit is reached, no further table of this group is read.
                return kept < kMaxVersionStrings;
            });
        } else if (group.key == "VarFileInfo") {
            Children(view, group, [&](const Block& var) {
                if (var.key != "Translation") return true;
                // The length is taken as bytes here, whatever the block's type says.
                const std::size_t end = std::min(var.valueStart + var.valueLength, var.end);
                // A last row that is cut short is dropped, and the 256 limit spans all Translation
                // blocks.
                for (std::size_t at = var.valueStart; at + translation::kSize <= end && info.translations.size() < 256;
                     at += translation::kSize) {
                    const auto row = *view.Sub(at, translation::kSize);
                    // Language 0x0409 with code page 0x04B0 becomes 0x040904B0.
                    info.translations.push_back(std::uint32_t{*Read(row, translation::kLanguage)} << 16 |
                                                *Read(row, translation::kCodePage));
                }
                return true;
            });
        }
        // Groups with other keys are skipped and the walk goes on.
        return true;
    });
    return info;
}

}  // namespace core
