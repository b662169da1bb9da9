/*
 * Reads the export directory and joins its three parallel arrays into one list of functions. The
 * address array gives each slot's RVA, while the name and ordinal arrays pair a name with a slot.
 * A first pass over the pairs emits the named functions and marks their slots, and a second pass
 * emits the used slots left unmarked. Counts, name lengths and the total of name bytes are capped,
 * and damage adds a note while the rest is still read.
 */
#include "core/directories/Exports.h"
#include "core/bytes/HexText.h"
#include "core/format/ExportLayout.h"

#include <algorithm>

namespace core {

namespace {

std::string At(std::uint32_t rva) { return "0x" + HexDwordText(rva); }

// `count` little-endian words of `width` bytes from `rva`, as many as the file holds.
std::vector<std::uint32_t> ReadArray(ImageReader& reader, std::uint32_t rva, std::size_t count, std::size_t width) {
    std::vector<std::uint32_t> values;
    if (count == 0) return values;
    const auto view = reader.Bytes(rva, count * width);
    if (!view) return values;
    // A view shorter than asked for gives fewer values, and a partial word at its end is dropped;
    // callers compare the size with the count to notice the cut.
    const std::size_t present = view->size() / width;
    values.reserve(present);
    for (std::size_t i = 0; i < present; ++i)
        values.push_back(width == 4 ? *view->U32(i * width) : std::uint32_t{*view->U16(i * width)});
    return values;
}

}  // namespace

std::optional<ExportTable> ReadExports(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::Export);
    if (directory.virtualAddress == 0) return std::nullopt;
    ExportTable table;
    const auto bytes = reader.Fixed<export_directory::kSize>(directory.virtualAddress);
    if (!bytes) {
        AddNote(table.notes, "the export directory at " + At(directory.virtualAddress) + " lies outside the file");
        return table;
    }
    const ByteView header(*bytes);
    table.timeDateStamp = *Read(header, export_directory::kTimeDateStamp);
    const std::uint32_t nameRva = *Read(header, export_directory::kName);
    table.ordinalBase = *Read(header, export_directory::kBase);
    table.functionCount = *Read(header, export_directory::kNumberOfFunctions);
    table.nameCount = *Read(header, export_directory::kNumberOfNames);
    const std::uint32_t functionsRva = *Read(header, export_directory::kAddressOfFunctions);
    const std::uint32_t namesRva = *Read(header, export_directory::kAddressOfNames);
    const std::uint32_t ordinalsRva = *Read(header, export_directory::kAddressOfNameOrdinals);
    if (auto name = reader.String(nameRva, kMaxExportNameLength))
        table.libraryName = std::move(*name);
    else if (nameRva != 0)
        AddNote(table.notes, "the library name at " + At(nameRva) + " lies outside the file");

    // Caps the number of entries to read but leaves the stated counts in the table as they are, so
    // a caller can still see what the file claims.
    const auto capped = [&](std::uint32_t count, const char* what) {
        if (count <= kMaxExports) return std::size_t{count};
        AddNote(table.notes, std::string("the table states ") + std::to_string(count) + " " + what + "; only " +
                                 std::to_string(kMaxExports) + " read");
        return kMaxExports;
    };
    const std::size_t functionCount = capped(table.functionCount, "functions");
    const std::size_t nameCount = capped(table.nameCount, "names");
    const auto functions = ReadArray(reader, functionsRva, functionCount, export_directory::kFunctionEntrySize);
    const auto names = ReadArray(reader, namesRva, nameCount, export_directory::kNameEntrySize);
    const auto ordinals = ReadArray(reader, ordinalsRva, nameCount, export_directory::kNameOrdinalEntrySize);
    if (functions.size() < functionCount)
        AddNote(table.notes, "the address table at " + At(functionsRva) + " is cut by the end of its section");
    if (names.size() < nameCount || ordinals.size() < nameCount)
        AddNote(table.notes, "the name tables at " + At(namesRva) + " and " + At(ordinalsRva) +
                                 " are cut by the end of their section");

    // A function's RVA inside the export directory points to the text of a forwarder; one
    // that does not end before its section or the file does is no forwarder's name.
    const auto forwarderAt = [&](std::uint32_t rva) -> std::optional<std::string> {
        // Subtracting first avoids the overflow that adding address and size could cause. With a
        // directory at 0x1000 of size 0x100, 0x10A0 is a forwarder (offset 0xA0) and 0x1500 is
        // not.
        if (rva < directory.virtualAddress || rva - directory.virtualAddress >= directory.size) return std::nullopt;
        bool cut = false;
        auto text = reader.String(rva, kMaxExportNameLength, &cut);
        if (!text) {
            AddNote(table.notes, "the forwarder at " + At(rva) + " lies outside the file");
            // An empty text, unlike nullopt, still marks the function as forwarded although its
            // target is unknown.
            return std::string();
        }
        if (cut) {
            AddNote(table.notes,
                    "the forwarder at " + At(rva) + " has no terminator within " +
                        (text->size() >= kMaxExportNameLength ? std::to_string(kMaxExportNameLength) + " bytes"
                                                              : std::string("its section")));
            return std::string();
        }
        return text;
    };
    // Ordinals are the base plus the index; a base near 2^32 wraps them past 0.
    const auto ordinalOf = [&](std::size_t index) { return static_cast<std::uint32_t>(table.ordinalBase + index); };
    // A last ordinal below the base shows the wrap: base 4294967295 with three functions gives
    // 4294967295, 0 and 1.
    if (!functions.empty() && ordinalOf(functions.size() - 1) < table.ordinalBase)
        AddNote(table.notes, "the ordinal base " + std::to_string(table.ordinalBase) + " and " +
                                 std::to_string(functions.size()) + " functions make ordinals past 4294967295");
    // Set when a slot is emitted with a name, so that the second pass does not list it again. A
    // slot whose name could not be read stays unmarked and comes out by ordinal.
    std::vector<bool> named(functions.size());
    std::size_t nameBytes = kMaxNameBytes;
    // Either array may have been cut, and a name without its partner cannot be placed.
    const std::size_t pairs = std::min(names.size(), ordinals.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        // The ordinal array holds slot indexes without the base; ordinalOf adds the base for the
        // result.
        const std::uint32_t index = ordinals[i];
        if (index >= functions.size()) {
            AddNote(table.notes, "name " + std::to_string(i) + " names function " + std::to_string(index) +
                                     ", past the address table");
            continue;
        }
        if (functions[index] == 0) continue;
        auto name = reader.String(names[i], kMaxExportNameLength);
        if (!name) {
            AddNote(table.notes,
                    "the name of export " + std::to_string(i) + " at " + At(names[i]) + " lies outside the file");
            continue;
        }
        if (name->size() > nameBytes) {
            AddNote(table.notes,
                    "the export names exceed " + std::to_string(kMaxNameBytes) + " bytes; the rest left out");
            // Functions whose names are left out by this stop are not lost: the second pass lists
            // them by ordinal.
            break;
        }
        // The size has to be taken before the name is moved into the record below.
        nameBytes -= name->size();
        named[index] = true;
        table.functions.push_back(
            {ordinalOf(index), std::move(*name), functions[index], forwarderAt(functions[index])});
    }
    for (std::size_t index = 0; index < functions.size(); ++index) {
        if (named[index] || functions[index] == 0) continue;
        table.functions.push_back({ordinalOf(index), std::nullopt, functions[index], forwarderAt(functions[index])});
    }
    return table;
}

}  // namespace core
