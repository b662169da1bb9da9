/*
 * Renders the optional parts of an image's details as indented plain text. DetailsText walks the
 * parts in a fixed order and appends to one string. A part that is absent leaves out its section,
 * while a part that is present but empty still gets its heading with a count of zero where it has
 * one. The helpers before it turn numbers, names and notes into text. Names and paths go through
 * Shown or Printable first, so that bytes from the image reach the terminal in printable form.
 */
#include "cli/DetailsOutput.h"

#include "cli/Text.h"
#include "core/bytes/HexText.h"

namespace cli {

namespace {

// The high half is written only when it is not zero, so addresses of both widths can share this
// helper: 0xFFFFFFFF takes one HexDwordText call, while 0x100000000 takes two, for 1 and then for
// 0.
std::string Hex(std::uint64_t value) {
    return value >> 32 ? "0x" + core::HexDwordText(static_cast<std::uint32_t>(value >> 32)) +
                             core::HexDwordText(static_cast<std::uint32_t>(value))
                       : "0x" + core::HexDwordText(static_cast<std::uint32_t>(value));
}

// A text of the image (a name, a path) as a terminal may show it.
std::string Shown(const std::string& text) { return Printable(EightBitToUtf8(text)); }

// An empty list gives an empty string, so callers append the result without testing first. Notes
// get Printable alone, without the 8-bit conversion that Shown adds for names.
std::string Notes(const std::vector<std::string>& notes, const std::string& indent) {
    std::string text;
    for (const auto& note : notes) text += indent + "note: " + Printable(note) + "\n";
    return text;
}

// Serves both the ordinary and the delay-load lists. The number after a library is its function
// count, and functions sit two blanks deeper than their library.
std::string Libraries(const std::vector<core::ImportedLibrary>& libraries) {
    std::string text;
    for (const auto& library : libraries) {
        text += "    " + Shown(library.name) + " (" + std::to_string(library.functions.size()) + ")\n";
        for (const auto& function : library.functions) {
            // The hint is printed only beside a name. A function without a name is shown by
            // ordinal, and value_or keeps an entry that has neither from throwing: it prints as
            // ordinal 0.
            if (function.name)
                text += "      " + Shown(*function.name) + " (hint " + std::to_string(function.hint) + ")\n";
            else
                text += "      ordinal " + std::to_string(function.ordinal.value_or(0)) + "\n";
        }
    }
    return text;
}

// The quotes keep a textual name apart from a numeric id: the text 5 is shown as "5" in quotes,
// the id 5 as a bare 5.
std::string ResourceNameText(const core::ResourceName& name) {
    return name.text ? "\"" + Printable(*name.text) + "\"" : std::to_string(name.id);
}

// The id is the index into the table, so the position of every entry matters: 16 gives VERSION and
// 24, the last one, MANIFEST. The bound check covers ids from 25 up, which come straight from the
// image.
const char* ResourceTypeName(std::uint32_t id) {
    static constexpr const char* kNames[] = {"",       "CURSOR",       "BITMAP",       "ICON", "MENU",
                                             "DIALOG", "STRING",       "FONTDIR",      "FONT", "ACCELERATOR",
                                             "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "",     "GROUP_ICON",
                                             "",       "VERSION",      "DLGINCLUDE",   "",     "PLUGPLAY",
                                             "VXD",    "ANICURSOR",    "ANIICON",      "HTML", "MANIFEST"};
    return id < std::size(kNames) ? kNames[id] : "";
}

}  // namespace

std::string DetailsText(const core::ImageDetails& d) {
    std::string text;
    if (d.imports) {
        const auto& imports = *d.imports;
        std::size_t functions = 0;
        // The heading needs the total before the libraries are listed. Two libraries with 3 and 5
        // functions give "2 libraries, 8 functions"; delay-loaded functions are not counted in.
        for (const auto& library : imports.libraries) functions += library.functions.size();
        text += "  Imports: " + std::to_string(imports.libraries.size()) + " libraries, " + std::to_string(functions) +
                " functions\n";
        text += "    Import hash: " + d.importHash.value_or("(none)") + "\n";
        text += Libraries(imports.libraries);
        // Unlike the ordinary imports, the delay-load and bound lists get no heading at all when
        // they are empty.
        if (!imports.delayed.empty()) {
            text += "  Delay-load imports: " + std::to_string(imports.delayed.size()) + " libraries\n";
            text += Libraries(imports.delayed);
        }
        if (!imports.bound.empty()) {
            text += "  Bound imports:\n";
            for (const auto& bound : imports.bound)
                text += "    " + Shown(bound.name) + " " + Hex(bound.timeDateStamp) + "\n";
        }
        // The notes are one list for all three kinds of import, so they follow the last of them.
        text += Notes(imports.notes, "    ");
    }
    if (d.exports) {
        const auto& exports = *d.exports;
        text += "  Exports of " + Shown(exports.libraryName) + ": " + std::to_string(exports.functions.size()) +
                " functions, ordinal base " + std::to_string(exports.ordinalBase) + "\n";
        for (const auto& function : exports.functions) {
            // The dash keeps the name column filled for a function exported by ordinal only.
            text += "    " + std::to_string(function.ordinal) + " " + (function.name ? Shown(*function.name) : "-");
            // A forwarded export shows its target in place of an address, as its code lies in
            // another library.
            text += function.forwarder ? " -> " + Shown(*function.forwarder) : " " + Hex(function.rva);
            text += "\n";
        }
        text += Notes(exports.notes, "    ");
    }
    if (d.resources) {
        const auto& resources = *d.resources;
        text += "  Resources: " + std::to_string(resources.entries.size()) + " entries\n";
        for (const auto& entry : resources.entries) {
            // A type given as text skips the table. The test of the first character below then
            // sends it, and any id without a known name, to ResourceNameText.
            const char* type = entry.type.text ? "" : ResourceTypeName(entry.type.id);
            text += "    " + (*type ? std::string(type) : ResourceNameText(entry.type));
            if (entry.name) text += " " + ResourceNameText(*entry.name);
            if (entry.language) text += " language " + ResourceNameText(*entry.language);
            text += ", " + std::to_string(entry.size) + " bytes at " + Hex(entry.dataRva) + ", code page " +
                    std::to_string(entry.codePage) + "\n";
        }
        // Only the manifest's length is told here, not its text.
        if (resources.manifest) text += "    Manifest: " + std::to_string(resources.manifest->size()) + " bytes\n";
        text += Notes(resources.notes, "    ");
    }
    if (d.version) {
        const auto& version = *d.version;
        text += "  Version information:\n";
        // The fixed block and the string tables are independent: either can be shown without the
        // other.
        if (version.fixed) {
            text +=
                "    File version: " + core::VersionText(version.fixed->fileVersionMs, version.fixed->fileVersionLs) +
                "\n";
            text += "    Product version: " +
                    core::VersionText(version.fixed->productVersionMs, version.fixed->productVersionLs) + "\n";
        }
        for (const auto& table : version.tables) {
            text += "    Strings " + Printable(table.languageCodePage) + ":\n";
            for (const auto& pair : table.strings)
                text += "      " + Printable(pair.key) + ": " + Printable(pair.value) + "\n";
        }
        text += Notes(version.notes, "    ");
    }
    // These notes stand outside the version block, so they are shown even when no version
    // information could be given.
    text += Notes(d.versionNotes, "    ");
    if (d.debug) {
        text += "  Debug directory: " + std::to_string(d.debug->entries.size()) + " entries\n";
        for (const auto& entry : d.debug->entries) {
            // A type that DebugTypeName has no name for is shown by its number, as "type N".
            const std::string name = core::DebugTypeName(entry.type);
            text += "    " + (name.empty() ? "type " + std::to_string(entry.type) : name);
            if (entry.codeView) {
                const auto& cv = *entry.codeView;
                text += " " + cv.signature;
                // The GUID is printed for RSDS records only; a record with another signature goes
                // straight on to its age and path.
                if (cv.signature == "RSDS") text += " " + core::GuidText(cv.guid);
                text += " age " + std::to_string(cv.age) + " " + Shown(cv.pdbPath);
            }
            text += "\n";
        }
        text += Notes(d.debug->notes, "    ");
    }
    if (d.tls) {
        text += "  TLS callbacks: " + std::to_string(d.tls->callbacks.size());
        // A blank leads the first address and a comma each later one, so two callbacks read "2 A,
        // B" and none leaves just the 0.
        for (std::size_t i = 0; i < d.tls->callbacks.size(); ++i) text += (i ? ", " : " ") + Hex(d.tls->callbacks[i]);
        text += "\n" + Notes(d.tls->notes, "    ");
    }
    if (d.clr) {
        const auto& clr = *d.clr;
        text += "  CLR header: runtime " + std::to_string(clr.majorRuntimeVersion) + "." +
                std::to_string(clr.minorRuntimeVersion) + ", metadata version " +
                (clr.metadataVersion ? Shown(*clr.metadataVersion) : "(none)") + ", flags " + Hex(clr.flags) +
                ", entry point token " + Hex(clr.entryPointToken) + "\n";
        text += Notes(clr.notes, "    ");
    }
    if (d.rich) {
        const auto& rich = *d.rich;
        // The computed checksum is added only when it differs from the stored one, where both are
        // needed to compare them.
        text += "  Rich header at " + Hex(rich.offset) + ": checksum " + Hex(rich.storedChecksum) +
                (rich.checksumValid ? " (valid)" : " (invalid, computed " + Hex(rich.computedChecksum) + ")") +
                ", hash " + rich.hash + "\n";
        for (const auto& entry : rich.entries)
            text += "    product " + std::to_string(entry.productId) + " build " + std::to_string(entry.build) +
                    " count " + std::to_string(entry.count) + "\n";
    }
    if (d.loadConfig) {
        const auto& config = *d.loadConfig;
        text += "  Load configuration: " + std::to_string(config.size) + " bytes";
        // The cookie and the flags are optional additions to the same line, so its line feed waits
        // until both have been tried.
        if (config.securityCookie) text += ", security cookie " + Hex(*config.securityCookie);
        if (config.guardFlags) text += ", guard flags " + Hex(*config.guardFlags);
        text += "\n" + Notes(config.notes, "    ");
    }
    return text;
}

}  // namespace cli
