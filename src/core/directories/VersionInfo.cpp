#include "core/directories/VersionInfo.h"

#include <algorithm>

namespace core {

namespace {

inline constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
inline constexpr std::size_t kFixedSize = 52;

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

std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// A block of the tree: length, value length, type, key, then (4-aligned) value and children.
struct Block {
    std::size_t start = 0;
    std::size_t end = 0;  // within the view, cut to it
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    std::size_t valueStart = 0;
    std::size_t childrenStart = 0;
};

// The UTF-16 text from `at` up to its terminator or `end`; `next` gets the offset past it.
std::string TextAt(ByteView view, std::size_t at, std::size_t end, std::size_t* next = nullptr) {
    std::size_t stop = at;
    while (stop + 2 <= end && *view.U16(stop) != 0) stop += 2;
    if (next) *next = std::min(stop + 2, end);
    return Utf8FromUtf16(*view.Sub(at, stop - at));
}

std::optional<Block> ReadBlock(ByteView view, std::size_t at, std::size_t limit) {
    const auto length = view.U16(at);
    if (!length || *length < 6 || at + 6 > limit) return std::nullopt;
    Block block;
    block.start = at;
    block.end = std::min(at + *length, limit);
    block.valueLength = *view.U16(at + 2);
    block.type = *view.U16(at + 4);
    std::size_t keyEnd = 0;
    block.key = TextAt(view, at + 6, block.end, &keyEnd);
    block.valueStart = std::min(Align4(keyEnd), block.end);
    const std::size_t valueBytes = block.type == 1 ? std::size_t{block.valueLength} * 2 : block.valueLength;
    block.childrenStart =
        std::min(Align4(block.valueStart + std::min(valueBytes, block.end - block.valueStart)), block.end);
    return block;
}

// Each child of `parent` in turn, until `visit` returns false.
template <typename Visit>
void Children(ByteView view, const Block& parent, Visit visit) {
    for (std::size_t at = parent.childrenStart; at + 6 <= parent.end;) {
        const auto child = ReadBlock(view, at, parent.end);
        if (!child) return;
        if (!visit(*child)) return;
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
    out.reserve(out.size() + utf16.size() / 2);
    for (std::size_t at = 0; at + 2 <= utf16.size(); at += 2) {
        std::uint32_t c = *utf16.U16(at);
        if (c >= 0xD800 && c < 0xDC00 && at + 4 <= utf16.size()) {
            const std::uint32_t low = *utf16.U16(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        AppendUtf8(out, c);
    }
}

std::string VersionText(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
    return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) + "." +
           std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
}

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
    if (root->end < *view.U16(0)) info.notes.push_back("the version block is cut by the end of its resource");
    if (root->valueLength >= kFixedSize) {
        const auto fixed = view.Sub(root->valueStart, kFixedSize);
        if (fixed && fixed->U32(0) == kFixedSignature) {
            FixedFileInfo f;
            f.structVersion = *fixed->U32(4);
            f.fileVersionMs = *fixed->U32(8);
            f.fileVersionLs = *fixed->U32(12);
            f.productVersionMs = *fixed->U32(16);
            f.productVersionLs = *fixed->U32(20);
            f.fileFlagsMask = *fixed->U32(24);
            f.fileFlags = *fixed->U32(28);
            f.fileOs = *fixed->U32(32);
            f.fileType = *fixed->U32(36);
            f.fileSubtype = *fixed->U32(40);
            f.fileDate = std::uint64_t{*fixed->U32(44)} << 32 | *fixed->U32(48);
            info.fixed = f;
        } else {
            info.notes.push_back("the fixed file information lacks its signature");
        }
    }
    std::size_t kept = 0;
    Children(view, *root, [&](const Block& group) {
        if (group.key == "StringFileInfo") {
            Children(view, group, [&](const Block& table) {
                VersionStringTable strings{table.key, {}};
                Children(view, table, [&](const Block& pair) {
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
                return kept < kMaxVersionStrings;
            });
        } else if (group.key == "VarFileInfo") {
            Children(view, group, [&](const Block& var) {
                if (var.key != "Translation") return true;
                const std::size_t end = std::min(var.valueStart + var.valueLength, var.end);
                for (std::size_t at = var.valueStart; at + 4 <= end && info.translations.size() < 256; at += 4)
                    info.translations.push_back(std::uint32_t{*view.U16(at)} << 16 | *view.U16(at + 2));
                return true;
            });
        }
        return true;
    });
    return info;
}

}  // namespace core
