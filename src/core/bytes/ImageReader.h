#pragma once

// Reads an image's data by RVA, as the loader maps it: through the section that holds the
// address (its raw data from the loader's rounded pointer), else through the headers. Every
// read is bounded by the region that holds its start, the file's end and kMaxRead.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/bytes/FileSource.h"
#include "core/format/PeFormat.h"
#include "core/headers/PeImage.h"

namespace core {

// Where an RVA's bytes lie in the file: `available` bytes from `offset` belong to the region
// (section raw data or headers) that holds it and are inside the file.
struct FilePlace {
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
};

// A reader's notes say where and why a structure was cut short; a hostile image could make
// one for every entry, so only the first kMaxNotes are kept.
inline constexpr std::size_t kMaxNotes = 32;
inline void AddNote(std::vector<std::string>& notes, std::string text) {
    if (notes.size() < kMaxNotes) notes.push_back(std::move(text));
    if (notes.size() == kMaxNotes) notes.push_back("further notes left out");
}
// Whether AddNote would keep nothing more: a reader in a long loop may skip building the text.
inline bool NotesFull(const std::vector<std::string>& notes) { return notes.size() > kMaxNotes; }

// The bytes of names one table may hold in all (import and export names, resource names):
// a hostile table can name every one of its 65,536 entries with a long text.
inline constexpr std::size_t kMaxNameBytes = std::size_t{4} << 20;

// The fuzzing build cuts long tables (imports, exports, resource entries) at a sixteenth of
// their length: the same cuts, reached sooner, so that a hostile input does not spend each run
// on filling them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::size_t kTableCapDivisor = 16;
#else
inline constexpr std::size_t kTableCapDivisor = 1;
#endif

// The largest single read; longer requests get this much.
inline constexpr std::size_t kMaxRead = std::size_t{16} << 20;

class ImageReader {
public:
    ImageReader(const FileSource& file, const PeImage& image);

    const PeImage& Image() const { return image_; }
    const FileSource& File() const { return file_; }
    bool Wide() const { return image_.format == ImageFormat::Pe32Plus; }
    std::uint64_t ImageBase() const { return image_.headers.imageBase; }
    DataDirectory Directory(DirectorySlot slot) const {
        return image_.headers.dataDirectories[static_cast<std::size_t>(slot)];
    }

    // Nothing when the RVA lies in no section and past the headers.
    std::optional<FilePlace> Locate(std::uint32_t rva) const;

    // Up to `count` bytes at `rva` (fewer where its region or the file ends); nothing when
    // the RVA maps nowhere. The view stays valid until the next read through this reader.
    std::optional<ByteView> Bytes(std::uint32_t rva, std::size_t count);
    // Exactly N bytes at `rva`, copied, or nothing.
    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> Fixed(std::uint32_t rva) {
        const auto view = Bytes(rva, N);
        if (!view || view->size() < N) return std::nullopt;
        std::array<std::uint8_t, N> out;
        const auto bytes = view->bytes().template first<N>();
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
    }
    std::optional<std::uint32_t> U32(std::uint32_t rva);
    std::optional<std::uint64_t> U64(std::uint32_t rva);
    // A pointer-sized value: 8 bytes in PE32+, 4 otherwise.
    std::optional<std::uint64_t> Pointer(std::uint32_t rva) {
        if (Wide()) return U64(rva);
        const auto value = U32(rva);
        return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
    }

    // The zero-terminated text at `rva`, at most `limit` bytes; nothing when the RVA maps
    // nowhere. `cut` (when given) tells whether the text ended at the limit or at the end of its
    // region instead of at a terminator.
    std::optional<std::string> String(std::uint32_t rva, std::size_t limit, bool* cut = nullptr);

    // The virtual address `va` as an RVA, when it lies above the image base.
    std::optional<std::uint32_t> RvaOfAddress(std::uint64_t va) const;

    // The file's bytes from offset, at most `count`, outside the RVA mapping (the Rich
    // header lies in the DOS stub, which no RVA reaches). Same validity as Bytes().
    ByteView FileBytes(std::uint64_t offset, std::size_t count);

private:
    struct Region {
        std::uint32_t rva = 0;     // where it starts in memory
        std::uint32_t span = 0;    // how far RVAs reach in it
        std::uint64_t offset = 0;  // where its bytes start in the file
        std::uint64_t inFile = 0;  // how many of them the file holds
    };
    // File bytes from `offset` on, in a buffer kept for the reader's life: a miss reuses the
    // least recently used window's buffer instead of allocating a fresh one.
    struct Window {
        std::uint64_t offset = 0;
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t capacity = 0;
        std::size_t size = 0;  // bytes held
        std::uint64_t used = 0;
        ByteView Bytes() const { return ByteView(std::span<const std::uint8_t>(buffer.get(), size)); }
    };
    ByteView Read(std::uint64_t offset, std::size_t count);
    // What a window already holds of the `count` bytes at `offset`, from `offset` on; empty
    // when no window holds `offset`. Reads nothing.
    ByteView Held(std::uint64_t offset, std::size_t count);

    const FileSource& file_;
    const PeImage& image_;
    std::vector<Region> sections_;
    // With many sections, their indices by start, so that a look-up costs a search instead of
    // a pass over up to 65,535 sections.
    std::vector<std::uint32_t> byStart_;
    mutable std::array<std::size_t, 2> lastBounds_{};  // the last searches' answers, indices into byStart_
    Region headers_;
    std::array<Window, 4> windows_;
    std::uint64_t clock_ = 0;
};

}  // namespace core
