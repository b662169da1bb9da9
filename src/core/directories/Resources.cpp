#include "core/directories/Resources.h"
#include "core/bytes/HexText.h"
#include "core/format/ResourceLayout.h"

#include <algorithm>
#include <array>

namespace core {

namespace {

inline constexpr std::uint32_t kHighBit = resource_entry::kHighBit;
inline constexpr int kLevels = 3;  // type, name, language

std::string At(std::uint32_t rva) { return "0x" + HexDwordText(rva); }

class TreeWalk {
public:
    // `wanted`: walk only the branch of that type (and that id, if given), up to its first entry.
    TreeWalk(ImageReader& reader, ResourceTable& table, std::optional<WantedResource> wanted = std::nullopt)
        : reader_(reader), table_(table), wanted_(wanted) {
        base_ = reader.Directory(DirectorySlot::Resource).virtualAddress;
    }

    void Walk() { Directory(0, 0); }

private:
    // The name of the entry being walked at one level. Its text keeps its room from entry to
    // entry: a tree of 65,536 entries costs no allocation per entry for the names above it,
    // only for the names an entry keeps.
    struct LevelName {
        std::uint32_t id = 0;
        bool named = false;
        std::string text;
        ResourceName Value() const { return named ? ResourceName{0, text} : ResourceName{id, std::nullopt}; }
    };

    // A name read before, by its entry's name field: directories that share their children, or
    // whose entries share one name, read the same few names again for every entry.
    struct CachedName {
        bool held = false;
        std::uint32_t field = 0;
        std::size_t characters = 0;
        std::string text;
    };
    static constexpr int kNameCacheBits = 6;

    std::optional<std::uint32_t> Rva(std::uint32_t offset) {
        if (offset > 0xFFFFFFFFu - base_) return std::nullopt;
        return base_ + offset;
    }

    // A hostile tree can earn a note for each of its entries; the text is built only while
    // notes are still kept.
    template <typename Text>
    void Note(Text text) {
        if (!NotesFull(table_.notes)) AddNote(table_.notes, text());
    }

    void ReadName(std::uint32_t field, LevelName& name) {
        name.named = (field & kHighBit) != 0;
        name.id = name.named ? 0 : field;
        name.text.clear();
        if (!name.named) return;
        auto& cached = nameCache_[(field * 2654435761u) >> (32 - kNameCacheBits)];
        const bool hit = cached.held && cached.field == field;
        const auto rva = Rva(field & ~kHighBit);
        std::size_t characters = cached.characters;
        if (!hit) {
            const auto length = rva ? reader_.Fixed<resource_name::kLength.kSize>(*rva) : std::nullopt;
            if (!length) {
                Note([&] {
                    return "a resource name at offset 0x" + HexDwordText(field & ~kHighBit) + " lies outside the file";
                });
                return;
            }
            characters =
                std::min<std::size_t>(*Read(ByteView(*length), resource_name::kLength), kMaxResourceNameLength);
        }
        // Each read counts, even of a name read before: the budget bounds the names' bytes
        // however the entries share them.
        if (characters * 3 > nameBytes_) {
            CutNames();
            return;
        }
        if (hit) {
            name.text = cached.text;
        } else {
            if (const auto text = *rva <= 0xFFFFFFFFu - resource_name::kText
                                      ? reader_.Bytes(static_cast<std::uint32_t>(*rva + resource_name::kText),
                                                      characters * resource_name::kCharacterSize)
                                      : std::nullopt)
                AppendUtf8FromUtf16(*text, name.text);
            cached.held = true;
            cached.field = field;
            cached.characters = characters;
            cached.text = name.text;
        }
        nameBytes_ -= std::min(nameBytes_, name.text.size());
    }

    // The N bytes at `offset` into the section, or a note that `what` lies outside the file.
    template <std::size_t N>
    auto FixedAt(std::uint32_t offset, const char* what) {
        const auto rva = Rva(offset);
        auto bytes = rva ? reader_.Fixed<N>(*rva) : std::nullopt;
        if (!bytes) Note([&] { return std::string(what) + " at " + At(rva.value_or(0)) + " lies outside the file"; });
        return bytes;
    }

    void CutNames() {
        if (!namesCut_)
            AddNote(table_.notes,
                    "the resource names exceed " + std::to_string(kMaxNameBytes) + " bytes; the rest are left empty");
        namesCut_ = true;
    }

    // The names of the first `levels` levels: named entries stay named, with an empty text.
    void LeaveEmpty(int levels) {
        for (int k = 0; k < levels; ++k) names_[static_cast<std::size_t>(k)].text.clear();
    }

    void Directory(std::uint32_t offset, int level) {
        if (done_) return;
        const auto header = FixedAt<resource_directory::kSize>(offset, "a resource directory");
        if (!header) return;
        const ByteView h(*header);
        const std::size_t count = std::size_t{*Read(h, resource_directory::kNumberOfNamedEntries)} +
                                  *Read(h, resource_directory::kNumberOfIdEntries);
        const auto here = static_cast<std::size_t>(level);
        // The offsets of this directory and those above it, to catch a directory that holds itself.
        path_[here] = offset;
        for (std::size_t i = 0; i < count && !done_; ++i) {
            if (++walked_ > kMaxResourceEntries) {
                AddNote(table_.notes,
                        "more than " + std::to_string(kMaxResourceEntries) + " resource entries; the rest left out");
                done_ = true;
                break;
            }
            const auto entryRva =
                Rva(static_cast<std::uint32_t>(offset + resource_directory::kSize + i * resource_entry::kSize));
            const auto entry = entryRva ? reader_.Fixed<resource_entry::kSize>(*entryRva) : std::nullopt;
            if (!entry) {
                Note([&] {
                    return "the resource directory at " + At(*Rva(offset)) + " is cut after " + std::to_string(i) +
                           " of its " + std::to_string(count) + " entries";
                });
                break;
            }
            const ByteView e(*entry);
            const std::uint32_t nameField = *Read(e, resource_entry::kName);
            const std::uint32_t target = *Read(e, resource_entry::kOffsetToData);
            // The entry's own field tells whether a look-up wants what lies below it.
            if (wanted_ && level < 2) {
                const auto id = level == 0 ? std::optional(wanted_->type) : wanted_->id;
                if (id && nameField != *id) continue;
            }
            if (namesCut_) LeaveEmpty(level);
            ReadName(nameField, names_[here]);
            if (target & kHighBit) {
                const std::uint32_t child = target & ~kHighBit;
                if (std::find(path_.begin(), path_.begin() + level + 1, child) != path_.begin() + level + 1) {
                    Note([&] {
                        return "the resource directory at " + At(Rva(child).value_or(0)) +
                               " holds itself; the loop is not followed";
                    });
                    continue;
                }
                if (level + 1 >= kLevels) {
                    Note([&] {
                        return "a resource directory below the language level at " + At(Rva(child).value_or(0)) +
                               " is not followed";
                    });
                    continue;
                }
                Directory(child, level + 1);
            } else {
                Leaf(target, level);
            }
        }
    }

    // A data entry below the directories of levels 0 to `level`, whose names are those above it.
    void Leaf(std::uint32_t offset, int level) {
        const auto data = FixedAt<resource_data::kSize>(offset, "a resource data entry");
        if (!data) return;
        const ByteView d(*data);
        // A name is read once but held by every entry below its directory, and directories may
        // share their children: a tree of a few kilobytes can repeat one long name in every one
        // of its entries. So the names the entries hold count against the budget too.
        std::size_t held = 0;
        for (int k = 0; k <= level; ++k) held += names_[static_cast<std::size_t>(k)].text.size();
        if (held > heldBytes_) {
            CutNames();
            LeaveEmpty(level + 1);
        } else {
            heldBytes_ -= held;
        }
        auto& entry = table_.entries.emplace_back();
        entry.type = names_[0].Value();
        if (level > 0) entry.name = names_[1].Value();
        if (level > 1) entry.language = names_[2].Value();
        entry.dataRva = *Read(d, resource_data::kDataRva);
        entry.size = *Read(d, resource_data::kDataSize);
        entry.codePage = *Read(d, resource_data::kCodePage);
        if (wanted_) done_ = true;
    }

    ImageReader& reader_;
    ResourceTable& table_;
    std::optional<WantedResource> wanted_;
    std::uint32_t base_ = 0;
    std::array<std::uint32_t, kLevels> path_{};
    std::array<LevelName, kLevels> names_;
    std::array<CachedName, std::size_t{1} << kNameCacheBits> nameCache_;
    std::size_t walked_ = 0;
    std::size_t nameBytes_ = kMaxNameBytes;  // read
    std::size_t heldBytes_ = kMaxNameBytes;  // held by the entries
    bool namesCut_ = false;
    bool done_ = false;
};

const ResourceEntry* FirstOfType(const ResourceTable& table, std::uint32_t type) {
    for (const auto& entry : table.entries)
        if (!entry.type.text && entry.type.id == type) return &entry;
    return nullptr;
}

std::optional<VersionInfo> VersionFrom(ImageReader& reader, const ResourceTable& table,
                                       std::vector<std::string>& notes) {
    const auto* entry = FirstOfType(table, kResourceVersion);
    if (!entry) return std::nullopt;
    const auto bytes = reader.Bytes(entry->dataRva, std::min<std::size_t>(entry->size, kMaxVersionSize));
    if (!bytes) {
        AddNote(notes, "the version resource at " + At(entry->dataRva) + " lies outside the file");
        return std::nullopt;
    }
    const std::vector<std::uint8_t> copy(bytes->bytes().begin(), bytes->bytes().end());
    auto info = ParseVersionInfo(ByteView(copy));
    if (!info) AddNote(notes, "the version resource at " + At(entry->dataRva) + " holds no version block");
    return info;
}

}  // namespace

std::optional<ResourceTable> ReadResources(ImageReader& reader, bool withVersion, bool withManifest) {
    if (reader.Directory(DirectorySlot::Resource).virtualAddress == 0) return std::nullopt;
    ResourceTable table;
    TreeWalk(reader, table).Walk();
    if (withVersion) table.version = VersionFrom(reader, table, table.notes);
    if (withManifest) {
        if (const auto* entry = FirstOfType(table, kResourceManifest)) {
            const auto bytes = reader.Bytes(entry->dataRva, std::min<std::size_t>(entry->size, kMaxManifestSize));
            if (bytes)
                table.manifest = std::string(bytes->bytes().begin(), bytes->bytes().end());
            else
                AddNote(table.notes, "the manifest at " + At(entry->dataRva) + " lies outside the file");
        }
    }
    return table;
}

std::optional<VersionInfo> ReadVersionResource(ImageReader& reader, std::vector<std::string>& notes) {
    if (reader.Directory(DirectorySlot::Resource).virtualAddress == 0) return std::nullopt;
    ResourceTable table;
    TreeWalk(reader, table, WantedResource{kResourceVersion, std::nullopt}).Walk();
    notes.insert(notes.end(), table.notes.begin(), table.notes.end());
    return VersionFrom(reader, table, notes);
}

std::optional<ResourceEntry> FindResource(ImageReader& reader, WantedResource wanted) {
    if (reader.Directory(DirectorySlot::Resource).virtualAddress == 0) return std::nullopt;
    ResourceTable table;
    TreeWalk(reader, table, wanted).Walk();
    if (table.entries.empty()) return std::nullopt;
    return table.entries.front();
}

}  // namespace core
