/*
 * Reads a PE image's import, delay-load and bound import directories into one ImportTable, and
 * computes an MD5 hash over the ordinary imports. For the first two, a shared descriptor walk
 * hands each descriptor to a callback, which names the library and then reads its thunks. Function
 * and name-byte budgets are shared by the libraries of one directory, so one oversized table uses
 * up what the later ones may read. Damage and exceeded limits usually leave a note beside whatever
 * was read up to then. The hash depends on library and function order as well as on the names.
 */
#include "core/directories/Imports.h"

#include <algorithm>

#include "core/digest/Digest.h"
#include "core/directories/OrdinalNames.h"
#include "core/bytes/HexText.h"
#include "core/format/ImportLayout.h"

namespace core {

namespace {

std::string At(std::uint32_t rva) { return "0x" + HexDwordText(rva); }

// The two tables run in parallel: entry i of the lookup table describes the import whose slot is
// entry i of the address table. Both RVAs are equal when a library has no separate lookup table.
struct ThunkTable {
    std::uint32_t lookupRva = 0;   // the names or ordinals
    std::uint32_t addressRva = 0;  // the slots the loader fills
    bool addresses = false;        // entries are virtual addresses, not RVAs (old delay-load tables)
};

// Reads a library's thunks until the zero entry, within the table's budget of functions.
void ReadThunks(ImageReader& reader, const ThunkTable& table, ImportedLibrary& library, std::size_t& budget,
                std::size_t& nameBytes, std::vector<std::string>& notes) {
    const std::size_t size = thunk::kValue.Size(reader.Wide());
    const std::uint64_t ordinalFlag = reader.Wide() ? thunk::kOrdinalFlag64 : thunk::kOrdinalFlag32;
    for (std::uint32_t i = 0;; ++i) {
        if (budget == 0) {
            AddNote(notes, library.name + ": more than " + std::to_string(kMaxImportFunctions) +
                               " functions in the table; the rest left out");
            return;
        }
        // Summed in 64 bits so that a table near the top of the RVA range fails instead of
        // wrapping: 0xFFFFFFF8 plus one 8-byte entry gives 0x100000000, which is refused, where 32
        // bits would give 0 and read the headers.
        const std::uint64_t rva = std::uint64_t{table.lookupRva} + std::uint64_t{i} * size;
        const auto value = rva <= 0xFFFFFFFFu ? reader.Pointer(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!value) {
            AddNote(notes, library.name + ": the thunk table at " + At(table.lookupRva) +
                               " runs out of the file before its zero entry");
            return;
        }
        if (*value == 0) return;
        // Charged before the entry is decoded, so entries with unreadable names count too and a
        // table full of them still ends.
        --budget;
        ImportedFunction function;
        // Uses the table index, not the number of functions kept, so slots stay right after a
        // skipped entry. In a 64-bit image with the address table at 0x2000, entry 3 has its slot
        // at 0x2018.
        function.thunkRva = static_cast<std::uint32_t>(table.addressRva + i * size);
        // The flag is the top bit of the entry, and the ordinal sits in the low 16 bits: in a
        // 32-bit image 0x80000073 means ordinal 115. Such an entry has no name and costs no name
        // bytes.
        if (*value & ordinalFlag) {
            function.ordinal = static_cast<std::uint16_t>(*value & thunk::kOrdinalMask);
            library.functions.push_back(std::move(function));
            continue;
        }
        std::uint64_t hintName = *value & thunk::kHintNameMask;
        if (table.addresses) {
            const auto converted = reader.RvaOfAddress(*value);
            // An address that does not convert becomes the highest RVA, which the range check
            // below turns into a missing name, so it ends in the same note as any other unreadable
            // name.
            hintName = converted.value_or(0xFFFFFFFFu);
        }
        const auto hintRva = static_cast<std::uint32_t>(hintName);
        const auto hint = reader.Fixed<hint_name::kHint.kSize>(hintRva);
        // The name follows the hint. Without the range check, adding the hint's size to 0xFFFFFFFF
        // would wrap round and read a string from the start of the image.
        auto name = hintRva <= 0xFFFFFFFFu - hint_name::kName
                        ? reader.String(static_cast<std::uint32_t>(hintRva + hint_name::kName), kMaxImportNameLength)
                        : std::nullopt;
        if (!hint || !name) {
            AddNote(notes, library.name + ": the name of import " + std::to_string(i) + " at " + At(hintRva) +
                               " lies outside the file");
            continue;
        }
        if (name->size() > nameBytes) {
            AddNote(notes, "the import names exceed " + std::to_string(kMaxNameBytes) + " bytes; the rest left out");
            // The budget belongs to the caller, so zeroing it also stops the directory's later
            // libraries before their first thunk is read.
            budget = 0;
            return;
        }
        nameBytes -= name->size();
        function.hint = *Read(ByteView(*hint), hint_name::kHint);
        function.name = std::move(*name);
        library.functions.push_back(std::move(function));
    }
}

// An unreadable name gives an empty string, not a failure: the library keeps its place and its
// functions, but ImportHash passes over it.
std::string LibraryName(ImageReader& reader, std::uint32_t rva, std::vector<std::string>& notes) {
    auto name = reader.String(rva, kMaxImportNameLength);
    if (!name) {
        AddNote(notes, "a library name at " + At(rva) + " lies outside the file");
        return {};
    }
    return std::move(*name);
}

// Walks a table of fixed-size descriptors at the directory's slot up to its all-zero entry,
// within the limit of libraries; `read` turns each descriptor into a library.
template <std::size_t DescriptorSize, typename ReadLibrary>
void ReadDescriptors(ImageReader& reader, DirectorySlot slot, std::string_view what,
                     std::vector<ImportedLibrary>& libraries, std::vector<std::string>& notes, ReadLibrary read) {
    const auto directory = reader.Directory(slot);
    // Only the address decides whether the table exists. The directory's size is not consulted;
    // the zero entry, the library limit or the end of the file stops the walk.
    if (directory.virtualAddress == 0) return;
    for (std::uint32_t k = 0;; ++k) {
        if (k == kMaxImportLibraries) {
            AddNote(notes, "more than " + std::to_string(kMaxImportLibraries) + " " + std::string(what) +
                               " descriptors; the rest left out");
            return;
        }
        const std::uint64_t rva = directory.virtualAddress + std::uint64_t{k} * DescriptorSize;
        const auto bytes =
            rva <= 0xFFFFFFFFu ? reader.Fixed<DescriptorSize>(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!bytes) {
            AddNote(notes, std::string(what) + " descriptor " + std::to_string(k) + " at " +
                               At(static_cast<std::uint32_t>(rva)) + " lies outside the file");
            return;
        }
        // Every byte must be zero to end the table; a descriptor with just some empty fields is
        // still passed to `read`.
        if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) return;
        libraries.push_back(read(ByteView(*bytes)));
    }
}

void ReadOrdinaryImports(ImageReader& reader, ImportTable& table) {
    // Declared outside the callback so that they last across descriptors. Delay-load imports get
    // their own pair, so a huge ordinary table does not starve them.
    std::size_t budget = kMaxImportFunctions;
    std::size_t nameBytes = kMaxNameBytes;
    ReadDescriptors<import_descriptor::kSize>(
        reader, DirectorySlot::Import, "import", table.libraries, table.notes, [&](const ByteView& descriptor) {
            const std::uint32_t lookup = *Read(descriptor, import_descriptor::kOriginalFirstThunk);
            const std::uint32_t address = *Read(descriptor, import_descriptor::kFirstThunk);
            ImportedLibrary library;
            library.name = LibraryName(reader, *Read(descriptor, import_descriptor::kName), table.notes);
            library.timeDateStamp = *Read(descriptor, import_descriptor::kTimeDateStamp);
            // The lookup table is preferred because in a bound image the address table already
            // holds resolved addresses instead of names. Where the descriptor gives no lookup
            // table, the address table serves as both.
            ReadThunks(reader, {lookup ? lookup : address, address, false}, library, budget, nameBytes, table.notes);
            return library;
        });
}

void ReadDelayImports(ImageReader& reader, ImportTable& table) {
    std::size_t budget = kMaxImportFunctions;
    std::size_t nameBytes = kMaxNameBytes;
    ReadDescriptors<delay_descriptor::kSize>(
        reader, DirectorySlot::DelayImport, "delay-load", table.delayed, table.notes, [&](const ByteView& descriptor) {
            // The old layout's fields are virtual addresses.
            const bool addresses =
                (*Read(descriptor, delay_descriptor::kAttributes) & delay_descriptor::kRvaBased) == 0;
            // Brings both layouts to RVAs. An address that does not convert becomes 0, which for
            // the name table selects the address table below.
            const auto field = [&](Field<std::uint32_t> at) -> std::uint32_t {
                const std::uint32_t value = *Read(descriptor, at);
                if (!addresses) return value;
                return reader.RvaOfAddress(value).value_or(0);
            };
            ImportedLibrary library;
            library.name = LibraryName(reader, field(delay_descriptor::kName), table.notes);
            library.timeDateStamp = *Read(descriptor, delay_descriptor::kTimeDateStamp);
            const std::uint32_t names = field(delay_descriptor::kNameTable);
            const std::uint32_t slots = field(delay_descriptor::kAddressTable);
            // `addresses` is passed on because in the old layout the thunk entries need converting
            // as well as the descriptor's fields.
            ReadThunks(reader, {names ? names : slots, slots, addresses}, library, budget, nameBytes, table.notes);
            return library;
        });
}

void ReadBoundImports(ImageReader& reader, ImportTable& table) {
    const auto directory = reader.Directory(DirectorySlot::BoundImport);
    if (directory.virtualAddress == 0 || directory.size == 0) return;
    // The bound table lies in the headers; its names are offsets from the table's start.
    const auto place = reader.Locate(directory.virtualAddress);
    if (!place || place->available == 0) {
        AddNote(table.notes, "the bound import table at " + At(directory.virtualAddress) + " lies outside the file");
        return;
    }
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(directory.size, bound_descriptor::kMaxTableSize));
    const auto bytes = reader.Bytes(directory.virtualAddress, size);
    const std::vector<std::uint8_t> copy(bytes->bytes().begin(), bytes->bytes().end());
    const ByteView view(copy);
    // Offsets count from the start of the table, for forwarders too. An offset beyond the copied
    // bytes gives an empty name, and a name without a terminator stops at their end or at the
    // length limit.
    const auto nameAt = [&](std::uint16_t offset) {
        const auto tail = view.From(offset);
        std::string name;
        if (!tail) return name;
        for (std::size_t i = 0; i < tail->size() && i < kMaxImportNameLength && *tail->U8(i) != 0; ++i)
            name += static_cast<char>(*tail->U8(i));
        return name;
    };
    std::size_t at = 0;
    while (table.bound.size() < kMaxImportLibraries) {
        const auto descriptor = view.Sub(at, bound_descriptor::kSize);
        if (!descriptor) {
            AddNote(table.notes, "the bound import table ends without its zero entry");
            return;
        }
        const std::uint32_t stamp = *Read(*descriptor, bound_descriptor::kTimeDateStamp);
        const std::uint16_t nameOffset = *Read(*descriptor, bound_descriptor::kOffsetModuleName);
        const std::uint16_t forwarders = *Read(*descriptor, bound_descriptor::kNumberOfModuleForwarderRefs);
        if (stamp == 0 && nameOffset == 0 && forwarders == 0) return;
        BoundImport bound{nameAt(nameOffset), stamp, {}};
        at += bound_descriptor::kSize;
        // Forwarder entries directly follow their library's descriptor and have its size, so `at`
        // must step over them to reach the next library: with 8-byte entries, a descriptor at 0
        // with two forwarders puts the next one at 24.
        for (std::uint16_t f = 0; f < forwarders; ++f, at += bound_descriptor::kSize) {
            const auto forwarder = view.Sub(at, bound_descriptor::kSize);
            // The library is kept with the forwarders found so far. `at` still points past the
            // end, so the outer loop's next read fails and adds the note, unless the library limit
            // ends the loop first.
            if (!forwarder) break;
            bound.forwarders.push_back({nameAt(*Read(*forwarder, bound_descriptor::kOffsetModuleName)),
                                        *Read(*forwarder, bound_descriptor::kTimeDateStamp)});
        }
        table.bound.push_back(std::move(bound));
    }
}

// Changes ASCII letters only, whatever the locale, so that names and the hash come out alike on
// every machine.
std::string Lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True for an empty text, so callers have to deal with empty names themselves.
bool AllIn(const std::string& text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

}  // namespace

// The three directories are read independently: one that is absent or damaged leaves its list
// empty or short and does not stop the others.
ImportTable ReadImports(ImageReader& reader) {
    ImportTable table;
    ReadOrdinaryImports(reader, table);
    ReadDelayImports(reader, table);
    ReadBoundImports(reader, table);
    return table;
}

// Nothing is returned for a library without a table here, while a library that has one always
// yields a name: an ordinal 7 missing from its table becomes "ord7". The library name must include
// its ".dll", in any case.
std::optional<std::string> KnownOrdinalName(const std::string& library, std::uint16_t ordinal) {
    const auto lower = Lower(library);
    const auto find = [&](const auto& names) -> std::optional<std::string> {
        // The binary search needs the name tables sorted by ascending ordinal; a row out of order
        // could be missed and its ordinal reported as "ord" plus the number.
        const auto it =
            std::lower_bound(std::begin(names), std::end(names), ordinal,
                             [](const OrdinalName& row, std::uint16_t value) { return row.ordinal < value; });
        if (it != std::end(names) && it->ordinal == ordinal) return std::string(it->name);
        return "ord" + std::to_string(ordinal);
    };
    if (lower == "ws2_32.dll" || lower == "wsock32.dll") return find(kWs2Ordinals);
    if (lower == "oleaut32.dll") return find(kOleAut32Ordinals);
    return std::nullopt;
}

// Hashes a comma-separated list of "library.function" in table order, so KERNEL32.dll with
// ExitProcess adds "kernel32.exitprocess". Any change to order, case, separators or the ordinal
// name tables changes the result. Delay-load and bound imports do not take part.
std::optional<std::string> ImportHash(const ImportTable& imports) {
    std::string text;
    bool any = false;
    for (const auto& library : imports.libraries) {
        // Names a DOS file name cannot hold count as "*invalid*"; a nameless library and
        // functions with odd names are left out.
        if (library.name.empty()) continue;
        std::string prefix = AllIn(library.name, "!#$%&'()-@^_`{}~+,.;=[]\\/") ? Lower(library.name) : "*invalid*";
        // Only the last ending is cut, and only these three: "a.b.dll" becomes "a.b", while
        // "x.drv" stays whole. The comparison relies on the prefix being in lower case already.
        const auto dot = prefix.rfind('.');
        if (dot != std::string::npos) {
            const auto ending = prefix.substr(dot + 1);
            if (ending == "dll" || ending == "ocx" || ending == "sys") prefix.resize(dot);
        }
        for (const auto& function : library.functions) {
            std::string name;
            if (function.name) {
                if (!AllIn(*function.name, "._?@$()<>")) continue;
                name = Lower(*function.name);
            } else if (function.ordinal) {
                if (*function.ordinal == 0) continue;
                // The fallback gives libraries without a name table the same "ord" form that
                // KnownOrdinalName uses for unlisted ordinals. Lowering is still needed because
                // table names may hold capitals.
                name = Lower(KnownOrdinalName(library.name, *function.ordinal)
                                 .value_or("ord" + std::to_string(*function.ordinal)));
            }
            if (name.empty()) continue;
            if (any) text += ',';
            text += prefix + "." + name;
            any = true;
        }
    }
    // With nothing listed there is no hash, so images without usable imports do not all share the
    // MD5 of an empty text.
    if (!any) return std::nullopt;
    return DigestHex(
        Digest::Of(DigestAlgorithm::Md5, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

}  // namespace core
