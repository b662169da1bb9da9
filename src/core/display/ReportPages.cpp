/*
 * Builds the report as pages of plain text: trees of lines for most pages, tables of string cells
 * for exports and sections. ReportPages is the entry point; it makes the summary and, for an
 * analysed PE image, one page from each of the other builders, which only read the source. Missing
 * data is told apart throughout: something not read gets other words, or no line, than something
 * read and found absent. Names and messages that stem from the file go through ReportText, which
 * makes them printable UTF-8. SortedRows works afterwards on a finished table and returns an order
 * of rows, parsing the cell texts again by the kind of their column.
 */
#include "core/display/ReportPages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/bytes/HexText.h"
#include "core/detect/rules/MsvcTable.h"
#include "core/digest/Digest.h"
#include "core/format/PeFormat.h"

namespace core {

namespace {

// "0x" and 8 hex digits, 16 when the value needs them, as the record's texts write addresses.
std::string Hex(std::uint64_t value) {
    // The longest result is 18 characters and a terminator. 0x140001000 is written as
    // "0x0000000140001000", in two halves because %X takes an unsigned int.
    char text[24];
    if (value >> 32)
        std::snprintf(text, sizeof text, "0x%08X%08X", static_cast<unsigned>(value >> 32),
                      static_cast<unsigned>(value & 0xFFFFFFFF));
    else
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Hex16(std::uint16_t value) {
    // "0x014C" is 6 characters, so 8 bytes hold it with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// 7.25 becomes "7.2500". The decimal separator follows the C locale, the same one that strtod in
// SortedRows uses to read the cell back.
std::string Decimal4(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Just 1 takes the singular, so zero reads "0 bytes".
std::string Count(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The building block of all trees. `expanded` tells whether the node starts open; it stays false
// for long lists such as a library's functions.
ReportNode Line(std::string text, std::vector<ReportNode> children = {}, bool expanded = false) {
    return {std::move(text), std::move(children), expanded};
}

// Notes are appended as ordinary lines, so callers add them last and must not take the size of the
// list as a count of entries afterwards.
void AddNotes(std::vector<ReportNode>& nodes, const std::vector<std::string>& notes) {
    for (const auto& note : notes) nodes.push_back(Line("Note: " + ReportText(note)));
}

// The length of the UTF-8 sequence at `at`, or 0 when none starts there.
std::size_t Utf8Sequence(std::string_view text, std::size_t at) {
    // char may be signed; without the cast, bytes from 0x80 up would compare as negative numbers.
    // `at` must lie inside the text, since the lead byte is read before any length check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out, as they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would be an overlong form of a character that fits in two
        // bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90, or three bytes would have been enough; F4 allows at most 8F, since
        // U+10FFFF is the last code point.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the following bytes are read: a sequence cut off by the end of the text is
    // invalid.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// One bad sequence makes the whole text invalid, and an empty text is valid. ReportText uses this
// to choose a single encoding for the entire text.
bool ValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto length = Utf8Sequence(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Joins two possible gaps, no analysis and no details, into one null pointer. The result points
// into the source's analysis and does not own anything.
const ImageDetails* DetailsOf(const ReportSource& source) {
    return source.analysis && source.analysis->details ? source.analysis->details.get() : nullptr;
}

// Words the entropy report's verdict. Without a reasonSection the answer is "not packed", whatever
// `reason` holds, because the other texts need a section to name.
std::string PackedText(const PeImage& image, const EntropyReport& entropy) {
    const auto named = [&](std::size_t k) {
        // The conditional yields a temporary string, which the reference keeps alive. An index
        // beyond the sections read gives an empty name, and the text is then just "section 7".
        const auto& name = k < image.sections.size() ? image.sections[k].name : std::string();
        return "section " + std::to_string(k) + (name.empty() ? "" : " (" + ReportText(name) + ")");
    };
    if (!entropy.reasonSection) return "not packed";
    const auto k = *entropy.reasonSection;
    switch (entropy.reason) {
    case PackedReason::None: break;
    case PackedReason::HighEntropySection: {
        // The measured value may be missing for a section; the sentence then ends after the name.
        const auto measured = k < entropy.sections.size() ? entropy.sections[k] : std::nullopt;
        return "packed: " + named(k) + (measured ? " at " + Decimal4(*measured) : "");
    }
    case PackedReason::EntryInEmptySection:
        return "packed: the entry point lies in " + named(k) + ", which has no raw data";
    case PackedReason::EntryNotExecutable:
        return "packed: the entry point lies in " + named(k) + ", not marked executable";
    case PackedReason::EntryInWritableSection:
        return "packed: the entry point lies in " + named(k) + ", marked writable";
    }
    return "not packed";
}

std::string DigestVerdict(const SignatureReport& s) {
    // digestMatches has three states: this line asks whether there is a verdict at all, and the
    // dereference below asks what it is.
    if (!s.digestMatches) return "digest not checked";
    return ReportText(s.digestAlgorithm) +
           (*s.digestMatches ? " digest matches the file" : " digest does NOT match the file");
}

std::string DetectionLine(const Detection& d) {
    auto text = std::string(DetectionKindLabel(d.kind)) + ": " + ReportText(d.name);
    if (!d.version.empty()) text += " (" + ReportText(d.version) + ")";
    return text;
}

// Fills the page from top to bottom and returns early when there is nothing more to tell: after
// the file name without an analysis, after the message on an error, and after the hashes for a
// file that is not an analysed PE image.
ReportPage SummaryPage(const ReportSource& source) {
    ReportPage page{PageKind::Summary, "Summary"};
    auto& lines = page.tree;
    lines.push_back(Line("File: " + ReportText(source.file)));
    const auto* a = source.analysis;
    if (!a) return page;
    if (a->outcome == Outcome::Error) {
        lines.push_back(Line("Error: " + ReportText(a->error)));
        return page;
    }
    lines.push_back(Line("Size: " + Count(a->fileSize, "byte", "bytes")));
    if (a->image) lines.push_back(Line(std::string("Format: ") + FormatName(a->image->format)));
    if (a->outcome == Outcome::NotPe) {
        // The order of the tests matters: an empty file is named as such first, and an image
        // present in a non-PE result means that an MZ header was found.
        lines.push_back(Line(a->fileSize == 0 ? "Not a PE image (empty)"
                             : a->image       ? "Not a PE image (MZ without a PE signature)"
                                              : "Not a PE image"));
    }
    // Guards all that reads the headers or dereferences the image further down.
    const bool pe = a->outcome == Outcome::Analysed && a->image && a->image->IsPe();
    if (pe) {
        const auto& h = a->image->headers;
        // An empty name stands for an unknown machine, so its first character is tested and the
        // bare number is shown instead.
        const char* machine = MachineName(h.machine);
        lines.push_back(
            Line("Machine: " + (*machine ? std::string(machine) + " (" + Hex16(h.machine) + ")" : Hex16(h.machine))));
        lines.push_back(Line("Subsystem: " + SubsystemName(h.subsystem)));
        // Absent when no identification was made, unlike the detections, where an empty list gets
        // a line of its own.
        if (a->identification) lines.push_back(Line("Information: " + ReportText(*a->identification)));
        if (a->detections.empty()) {
            lines.push_back(Line("Detections: none"));
        } else {
            // Each detection becomes an open node with its evidence as children.
            std::vector<ReportNode> found;
            for (const auto& d : a->detections) {
                std::vector<ReportNode> evidence;
                for (const auto& e : d.evidence) evidence.push_back(Line(ReportText(e)));
                found.push_back(Line(DetectionLine(d), std::move(evidence), true));
            }
            lines.push_back(Line("Detections", std::move(found), true));
        }
    }
    // Collected before the return for non-PE files, because file digests make sense for any
    // content. The heading is left out when no hash is available.
    std::vector<ReportNode> hashes;
    if (source.hashes) {
        hashes.push_back(Line("MD5: " + DigestHex(source.hashes->md5)));
        hashes.push_back(Line("SHA-1: " + DigestHex(source.hashes->sha1)));
        hashes.push_back(Line("SHA-256: " + DigestHex(source.hashes->sha256)));
    }
    // Needs the imports to have been read; "none" then means that they gave no hash.
    if (const auto* d = DetailsOf(source); d && d->imports)
        hashes.push_back(Line("Imphash: " + d->imports->hash.value_or("none")));
    if (!hashes.empty()) lines.push_back(Line("Hashes", std::move(hashes), true));
    if (!pe) return page;

    const auto& image = *a->image;
    if (source.entropy)
        lines.push_back(
            Line("Entropy: " + Decimal4(source.entropy->file) + " in the file; " + PackedText(image, *source.entropy)));
    if (a->overlay) {
        // An overlay of 512 bytes at 0x400 starts as "Overlay: 0x00000400, 512 bytes"; the archive
        // kind and the symbol table are added when they apply.
        std::string text =
            "Overlay: " + Hex(a->overlay->range.offset) + ", " + Count(a->overlay->range.size, "byte", "bytes");
        if (a->overlay->archive != ArchiveKind::None) text += std::string(", ") + ArchiveName(a->overlay->archive);
        if (a->overlay->symbolTable) text += ", the image's symbol table";
        lines.push_back(Line(text));
    } else {
        lines.push_back(Line("Overlay: none"));
    }
    // When the signature was not looked for, the summary has no line about it rather than claiming
    // that there is none.
    if (source.signatureChecked) {
        if (!source.signature)
            lines.push_back(Line("Signature: none"));
        else
            lines.push_back(Line("Signature: " + DigestVerdict(*source.signature) + "; chain " +
                                 ReportText(source.signature->chain)));
    }
    return page;
}

// An import is described by name and hint, or else by ordinal; `library` is needed because the
// meaning of an ordinal depends on the library.
std::string FunctionLine(const std::string& library, const ImportedFunction& f) {
    std::string text;
    if (f.name) {
        text = ReportText(*f.name) + " (hint " + std::to_string(f.hint) + ")";
    } else {
        // Neither a name nor an ordinal is shown as ordinal 0.
        const auto ordinal = f.ordinal.value_or(0);
        text = "ordinal " + std::to_string(ordinal);
        // The import hash names the unknown ones "ordN": that is no name.
        const auto known = KnownOrdinalName(library, ordinal);
        // If the lookup for ordinal 12 gives "ord12", the line says just "ordinal 12"; a real name
        // is added in parentheses.
        if (known && *known != "ord" + std::to_string(ordinal)) text += " (" + *known + ")";
    }
    return text + " at " + Hex(f.thunkRva);
}

// Gives a heading such as "name (2 functions, delay-load)" over one line for each function.
ReportNode LibraryNode(const ImportedLibrary& library, bool delayed) {
    std::string text = ReportText(library.name) + " (" + Count(library.functions.size(), "function", "functions");
    if (delayed) text += ", delay-load";
    // A zero time stamp means not bound and adds nothing.
    if (library.timeDateStamp) text += ", bound at " + Hex(library.timeDateStamp);
    text += ")";
    std::vector<ReportNode> functions;
    functions.reserve(library.functions.size());
    for (const auto& f : library.functions) functions.push_back(Line(FunctionLine(library.name, f)));
    return Line(std::move(text), std::move(functions));
}

// Regular, delay-loaded and bound imports follow each other on one page. `d` may be null, which
// reads the same as imports that were not read.
ReportPage ImportsPage(const ImageDetails* d) {
    ReportPage page{PageKind::Imports, "Imports"};
    auto& lines = page.tree;
    if (!d || !d->imports) {
        lines.push_back(Line("Imports not read"));
        return page;
    }
    const auto& imports = *d->imports;
    // All three lists must be empty for this line; notes can still follow it and tell why.
    if (imports.libraries.empty() && imports.delayed.empty() && imports.bound.empty())
        lines.push_back(Line("No imports"));
    for (const auto& library : imports.libraries) lines.push_back(LibraryNode(library, false));
    for (const auto& library : imports.delayed) lines.push_back(LibraryNode(library, true));
    if (!imports.bound.empty()) {
        std::vector<ReportNode> bound;
        for (const auto& b : imports.bound) {
            std::vector<ReportNode> forwarders;
            for (const auto& f : b.forwarders)
                forwarders.push_back(Line("forwarder " + ReportText(f.name) + ", time stamp " + Hex(f.timeDateStamp)));
            bound.push_back(Line(ReportText(b.name) + ", time stamp " + Hex(b.timeDateStamp), std::move(forwarders)));
        }
        lines.push_back(Line("Bound imports", std::move(bound), true));
    }
    AddNotes(lines, imports.notes);
    return page;
}

// `asked` tells whether the exports were to be read and `exports` whether there were any, so the
// caption can separate "not read" from "no directory".
ReportPage ExportsPage(const ImageDetails* d) {
    ReportPage page{PageKind::Exports, "Exports"};
    // The columns are set before the early returns, so that an empty page still has a table with
    // headings.
    auto& table = page.table.emplace();
    table.columns = {{"Ordinal", ColumnOrder::Decimal},
                     {"Name", ColumnOrder::Text},
                     {"RVA", ColumnOrder::Hex},
                     {"Forwarder", ColumnOrder::Text}};
    if (!d || !d->asked.exports) {
        page.caption = "Exports not read";
        return page;
    }
    if (!d->exports) {
        page.caption = "No export directory";
        return page;
    }
    const auto& e = *d->exports;
    // The caption's counts come from the directory's own fields, while the rows come from the list
    // of functions.
    page.caption = (e.libraryName.empty() ? std::string("(no name)") : ReportText(e.libraryName)) + ": ordinal base " +
                   std::to_string(e.ordinalBase) + ", " + Count(e.functionCount, "function", "functions") + ", " +
                   Count(e.nameCount, "name", "names") + ", time stamp " + Hex(e.timeDateStamp);
    // This page has no tree lines, so the notes are joined to the caption.
    for (const auto& note : e.notes) page.caption += "; " + ReportText(note);
    table.rows.reserve(e.functions.size());
    // The cells follow the column order above. A function without a name or forwarder leaves an
    // empty cell, which SortedRows places before the filled ones in ascending order.
    for (const auto& f : e.functions)
        table.rows.push_back({std::to_string(f.ordinal), f.name ? ReportText(*f.name) : std::string(), Hex(f.rva),
                              f.forwarder ? ReportText(*f.forwarder) : std::string()});
    return page;
}

// A textual name wins over the number; number 5 without text is shown as "#5".
std::string ResourceNameText(const ResourceName& name) {
    return name.text ? ReportText(*name.text) : "#" + std::to_string(name.id);
}

// Describes one data entry: language, size, code page and address. The language part is missing
// when the entry has none.
std::string LeafText(const ResourceEntry& entry) {
    std::string text;
    if (entry.language) text = "language " + std::to_string(entry.language->id) + ": ";
    // Replaces the numeric text set just above when the language is given by a string.
    if (entry.language && entry.language->text) text = "language " + ReportText(*entry.language->text) + ": ";
    return text + Count(entry.size, "byte", "bytes") + ", code page " + std::to_string(entry.codePage) + ", RVA " +
           Hex(entry.dataRva);
}

// Two missing names count as the same and a missing one differs from any present one. Both id and
// text must agree.
bool SameName(const std::optional<ResourceName>& a, const std::optional<ResourceName>& b) {
    if (!a || !b) return !a && !b;
    return a->id == b->id && a->text == b->text;
}

// Lays out a parsed version block: fixed numbers if present, then one node for each string table,
// then translations and notes.
ReportNode VersionNode(const VersionInfo& version) {
    std::vector<ReportNode> lines;
    if (version.fixed) {
        const auto& f = *version.fixed;
        lines.push_back(Line("File version: " + VersionText(f.fileVersionMs, f.fileVersionLs)));
        lines.push_back(Line("Product version: " + VersionText(f.productVersionMs, f.productVersionLs)));
        lines.push_back(
            Line("File flags: " + Hex(f.fileFlags) + ", OS " + Hex(f.fileOs) + ", type " + std::to_string(f.fileType)));
    }
    for (const auto& table : version.tables) {
        std::vector<ReportNode> strings;
        for (const auto& s : table.strings) strings.push_back(Line(ReportText(s.key) + ": " + ReportText(s.value)));
        lines.push_back(Line("Strings " + ReportText(table.languageCodePage), std::move(strings), true));
    }
    // Splits what ParseVersionInfo packed: 0x040904B0 becomes language 1033, code page 1200.
    for (const auto translation : version.translations)
        lines.push_back(Line("Translation: language " + std::to_string(translation >> 16) + ", code page " +
                             std::to_string(translation & 0xFFFF)));
    AddNotes(lines, version.notes);
    return Line("Version information", std::move(lines), true);
}

// Shows the manifest line by line. Blank lines are dropped and indentation is kept.
ReportNode ManifestNode(const std::string& manifest) {
    std::vector<ReportNode> lines;
    std::size_t start = 0;
    while (start < manifest.size()) {
        auto end = manifest.find('\n', start);
        // The last line need not end with a line break.
        if (end == std::string::npos) end = manifest.size();
        auto line = manifest.substr(start, end - start);
        // Takes the CR off a CRLF ending, which ReportText would otherwise show as \x0D.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(Line(ReportText(line)));
        // Steps over the line break. After a last line without one this is size + 1, which ends
        // the loop as well.
        start = end + 1;
    }
    return Line("Manifest", std::move(lines), true);
}

// Rebuilds the type, name, language tree from the flat list of entries, then adds the version
// block, the manifest and the notes.
ReportPage ResourcesPage(const ImageDetails* d) {
    ReportPage page{PageKind::Resources, "Resources"};
    auto& lines = page.tree;
    if (!d || !d->asked.resources) {
        lines.push_back(Line("Resources not read"));
        return page;
    }
    if (!d->resources) {
        lines.push_back(Line("No resource directory"));
    } else {
        const auto& entries = d->resources->entries;
        // Entries come in tree order: a type's entries, and a name's languages, stand together.
        for (std::size_t i = 0; i < entries.size();) {
            // The index moves on in the inner loops only. This entry matches its own type, so each
            // outer round consumes at least one entry.
            const auto& type = entries[i].type;
            std::vector<ReportNode> names;
            // Counts data entries and not names: an icon type with name 1 in two languages and
            // name 2 in one shows "(3 entries)" over two nodes.
            std::size_t count = 0;
            while (i < entries.size() && entries[i].type.id == type.id && entries[i].type.text == type.text) {
                const auto& first = entries[i];
                // An entry without a name is put directly under its type.
                if (!first.name) {
                    names.push_back(Line(LeafText(first)));
                    ++i, ++count;
                    continue;
                }
                std::vector<ReportNode> languages;
                // The type is compared again, so that an equal name at the start of the next type
                // is not drawn into this group. `first` stays on the entry that opened the group
                // while `i` moves on.
                while (i < entries.size() && entries[i].type.id == type.id && entries[i].type.text == type.text &&
                       SameName(entries[i].name, first.name)) {
                    languages.push_back(Line(LeafText(entries[i])));
                    ++i, ++count;
                }
                names.push_back(Line(ResourceNameText(*first.name), std::move(languages)));
            }
            lines.push_back(
                Line(ResourceTypeText(type) + " (" + Count(count, "entry", "entries") + ")", std::move(names)));
        }
        if (entries.empty()) lines.push_back(Line("No resources"));
    }
    // The version held by the details themselves goes before the one found with the resources. The
    // former can be shown even without a resource directory.
    const auto* version = d->version                              ? &*d->version
                          : d->resources && d->resources->version ? &*d->resources->version
                                                                  : nullptr;
    if (version) lines.push_back(VersionNode(*version));
    if (d->resources && d->resources->manifest) lines.push_back(ManifestNode(*d->resources->manifest));
    if (d->resources) AddNotes(lines, d->resources->notes);
    return page;
}

// Makes one row for each section read. `entropy` may be null, which leaves that column empty.
ReportPage SectionsPage(const PeImage& image, const EntropyReport* entropy) {
    ReportPage page{PageKind::Sections, "Sections"};
    // Gives both numbers, so that a header which states more sections than were read is
    // noticeable.
    page.caption = Count(image.sections.size(), "section", "sections") + " of " +
                   std::to_string(image.headers.numberOfSections) + " in the header";
    auto& table = page.table.emplace();
    table.columns = {{"Name", ColumnOrder::Text},       {"V. Offset", ColumnOrder::Hex},
                     {"V. Size", ColumnOrder::Hex},     {"R. Offset", ColumnOrder::Hex},
                     {"R. Size", ColumnOrder::Hex},     {"Flags", ColumnOrder::Hex},
                     {"Entropy", ColumnOrder::Decimal}, {"Characteristics", ColumnOrder::Text}};
    for (std::size_t k = 0; k < image.sections.size(); ++k) {
        const auto& s = image.sections[k];
        std::string measured;
        // Three things can be missing: the report, this section's place in it, and the measurement
        // itself.
        if (entropy && k < entropy->sections.size() && entropy->sections[k]) measured = Decimal4(*entropy->sections[k]);
        // The eight cells must keep the order of the columns, because sorting picks how to compare
        // a cell by its column.
        table.rows.push_back({ReportText(s.name), HexDwordText(s.virtualAddress), HexDwordText(s.virtualSize),
                              HexDwordText(s.pointerToRawData), HexDwordText(s.sizeOfRawData),
                              HexDwordText(s.characteristics), measured, SectionFlagsText(s.characteristics)});
    }
    return page;
}

// The Rich header's product, as the toolset tables name it.
std::string RichProductText(const RichEntry& entry) {
    // The first product range that holds the id decides, with both ends included; an id in no
    // range is an "unknown product".
    for (const auto& product : msvc::kProducts) {
        if (entry.productId < product.first || entry.productId > product.last) continue;
        const char* tool = "compiler";
        switch (product.tool) {
        case msvc::Tool::Compiler:
            // The language matters for compilers alone; one that is neither C nor C++ leaves the
            // plain word.
            tool = product.language == msvc::Language::C     ? "C compiler"
                   : product.language == msvc::Language::Cpp ? "C++ compiler"
                                                             : "compiler";
            break;
        case msvc::Tool::Linker: tool = "linker"; break;
        case msvc::Tool::Assembler: tool = "assembler"; break;
        case msvc::Tool::ResourceCompiler: tool = "resource compiler"; break;
        }
        const char* release = nullptr;
        // The loop does not stop at a match, so the last fitting release wins. This relies on
        // rising first builds within a generation: with releases from 100 and 200, build 150 gets
        // the first and 250 the second.
        for (const auto& r : msvc::kReleases)
            if (r.generation == product.generation && entry.build >= r.firstBuild) release = r.name;
        return std::string(tool) + (release ? std::string(", Visual Studio ") + release : std::string());
    }
    return "unknown product";
}

// Writes the number first, so bits without a name in the table can still be read from it, then the
// known names in table order.
std::string ClrFlagsText(std::uint32_t flags) {
    constexpr struct {
        std::uint32_t flag;
        const char* name;
    } kFlags[] = {{kClrIlOnly, "IL only"},
                  {kClr32BitRequired, "32-bit required"},
                  {kClrStrongNameSigned, "strong-name signed"},
                  {kClrNativeEntryPoint, "native entry point"},
                  {kClr32BitPreferred, "32-bit preferred"}};
    std::string names;
    for (const auto& f : kFlags)
        if (flags & f.flag) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return Hex(flags) + (names.empty() ? "" : " (" + names + ")");
}

// Five directories, each handled alike: not asked for gives no line, asked for but absent gives
// "none", and present gives an open node with details.
ReportPage HeadersPage(const ImageDetails* d) {
    ReportPage page{PageKind::Headers, "Headers"};
    auto& lines = page.tree;
    if (!d) {
        lines.push_back(Line("Directories not read"));
        return page;
    }
    if (d->asked.debug) {
        if (!d->debug) {
            lines.push_back(Line("Debug directory: none"));
        } else {
            std::vector<ReportNode> entries;
            for (const auto& e : d->debug->entries) {
                const std::string name = DebugTypeName(e.type);
                std::vector<ReportNode> info;
                if (e.codeView) {
                    const auto& cv = *e.codeView;
                    info.push_back(Line("PDB: " + ReportText(cv.pdbPath)));
                    // The signature decides which identifier the record carries: a GUID for RSDS,
                    // a 32-bit number otherwise.
                    if (cv.signature == "RSDS")
                        info.push_back(Line("GUID: " + GuidText(cv.guid)));
                    else
                        info.push_back(Line("Signature: " + Hex(cv.nb10Signature)));
                    info.push_back(Line("Age: " + std::to_string(cv.age)));
                }
                // A debug type without a known name is shown by its number.
                entries.push_back(Line((name.empty() ? "type " + std::to_string(e.type) : name) + ", time stamp " +
                                           Hex(e.timeDateStamp) + ", " + Count(e.sizeOfData, "byte", "bytes") + " at " +
                                           Hex(e.pointerToRawData),
                                       std::move(info), true));
            }
            AddNotes(entries, d->debug->notes);
            // The count comes from the directory, since `entries` may hold note lines by now.
            lines.push_back(Line("Debug directory (" + Count(d->debug->entries.size(), "entry", "entries") + ")",
                                 std::move(entries), true));
        }
    }
    if (d->asked.tls) {
        if (!d->tls) {
            lines.push_back(Line("TLS directory: none"));
        } else {
            const auto& t = *d->tls;
            std::vector<ReportNode> info;
            info.push_back(Line("Raw data: " + Hex(t.startAddressOfRawData) + " to " + Hex(t.endAddressOfRawData)));
            info.push_back(Line("Index at " + Hex(t.addressOfIndex)));
            info.push_back(Line("Callbacks at " + Hex(t.addressOfCallBacks)));
            for (const auto callback : t.callbacks) info.push_back(Line("Callback " + Hex(callback)));
            AddNotes(info, t.notes);
            // Again counted from the source list: `info` also holds the address lines and the
            // notes.
            lines.push_back(Line("TLS directory (" + Count(t.callbacks.size(), "callback", "callbacks") + ")",
                                 std::move(info), true));
        }
    }
    if (d->asked.clr) {
        if (!d->clr) {
            lines.push_back(Line("CLR header: none"));
        } else {
            const auto& c = *d->clr;
            std::vector<ReportNode> info;
            info.push_back(Line("Runtime: " + std::to_string(c.majorRuntimeVersion) + "." +
                                std::to_string(c.minorRuntimeVersion)));
            // The version string is optional; the runtime numbers above come from the header's own
            // fields.
            if (c.metadataVersion) info.push_back(Line("Metadata version: " + ReportText(*c.metadataVersion)));
            info.push_back(
                Line("Metadata: " + Hex(c.metadata.virtualAddress) + ", " + Count(c.metadata.size, "byte", "bytes")));
            info.push_back(Line("Flags: " + ClrFlagsText(c.flags)));
            info.push_back(Line("Entry point token: " + Hex(c.entryPointToken)));
            AddNotes(info, c.notes);
            lines.push_back(Line("CLR header", std::move(info), true));
        }
    }
    if (d->asked.rich) {
        if (!d->rich) {
            lines.push_back(Line("Rich header: none"));
        } else {
            const auto& r = *d->rich;
            std::vector<ReportNode> entries;
            for (const auto& e : r.entries)
                entries.push_back(Line("product " + Hex16(e.productId) + " build " + std::to_string(e.build) + ", " +
                                       Count(e.count, "object", "objects") + ": " + RichProductText(e)));
            entries.push_back(Line("Hash: " + r.hash));
            // The computed checksum is printed only when it differs from the stored one, so that
            // the two can be compared.
            lines.push_back(Line("Rich header at " + Hex(r.offset) + ", checksum " + Hex(r.storedChecksum) +
                                     (r.checksumValid ? " (valid)" : " (computed " + Hex(r.computedChecksum) + ")"),
                                 std::move(entries), true));
        }
    }
    if (d->asked.loadConfig) {
        if (!d->loadConfig) {
            lines.push_back(Line("Load configuration: none"));
        } else {
            const auto& l = *d->loadConfig;
            std::vector<ReportNode> info;
            // Writes a line only for a field that is present, so a missing field differs from one
            // that holds 0. Addresses are passed as hex and counts as decimal.
            const auto field = [&](const char* label, const std::optional<std::uint64_t>& value, bool hex) {
                if (value)
                    info.push_back(Line(std::string(label) + ": " + (hex ? Hex(*value) : std::to_string(*value))));
            };
            field("Security cookie", l.securityCookie, true);
            field("SE handler table", l.seHandlerTable, true);
            field("SE handler count", l.seHandlerCount, false);
            field("Guard CF check function", l.guardCfCheckFunction, true);
            field("Guard CF function table", l.guardCfFunctionTable, true);
            field("Guard CF function count", l.guardCfFunctionCount, false);
            // Handled apart from `field`, because known bits are named after the number.
            if (l.guardFlags) {
                std::string names;
                if (*l.guardFlags & kGuardCfInstrumented) names = "instrumented";
                if (*l.guardFlags & kGuardCfFunctionTablePresent)
                    names += (names.empty() ? "" : ", ") + std::string("function table present");
                info.push_back(Line("Guard flags: " + Hex(*l.guardFlags) + (names.empty() ? "" : " (" + names + ")")));
            }
            AddNotes(info, l.notes);
            lines.push_back(Line("Load configuration (" + Count(l.size, "byte", "bytes") + ")", std::move(info), true));
        }
    }
    return page;
}

// Shared by the page's main signer, the signer of each signature and the timestamp signer, so all
// three read alike.
std::vector<ReportNode> SignerLines(const Signer& signer) {
    std::vector<ReportNode> info;
    info.push_back(Line("Subject: " + ReportText(signer.subject)));
    info.push_back(Line("Issuer: " + ReportText(signer.issuer)));
    info.push_back(Line("Serial number: " + ReportText(signer.serialNumber)));
    info.push_back(Line("Digest algorithm: " + ReportText(signer.digestAlgorithm)));
    // A signing time must come with its source, which is dereferenced without a check.
    if (signer.signingTime)
        info.push_back(Line("Signing time: " + ReportText(*signer.signingTime) + " (" +
                            SigningTimeSourceName(*signer.signingTimeSource) + ")"));
    return info;
}

// "untrusted root" for ChainStatus::UntrustedRoot.
std::string ChainWords(ChainStatus status) {
    std::string words = ChainStatusName(status);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// Each signature: where it lies, its digest's verdict, its signer, who vouched for its time,
// the system's verdict on the signer's chain and the certificates it carries.
std::vector<ReportNode> SignatureLines(const std::vector<ImageSignature>& signatures) {
    std::vector<ReportNode> lines;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const auto& one = signatures[i];
        std::string heading = "Signature " + std::to_string(i + 1) + ": entry " + std::to_string(one.entry);
        // nestedIn is an index from 0 while the headings count from 1, so index 0 is shown as
        // "signature 1".
        if (one.nestedIn) heading += ", nested in signature " + std::to_string(*one.nestedIn + 1);
        std::string digest = "digest not checked";
        // Stays "not checked" unless this signature has a verdict of its own.
        if (one.digestMatches)
            digest = ReportText(one.digestAlgorithm) +
                     (*one.digestMatches ? " digest matches the file" : " digest does NOT match the file");
        std::vector<ReportNode> info;
        if (one.signer)
            info.push_back(Line("Signer: " + ReportText(one.signer->subject), SignerLines(*one.signer)));
        else
            info.push_back(Line("Signer: not read"));
        if (one.timestampSigner) {
            const auto& by = *one.timestampSigner;
            // The source of the time decides the label: anything but a timestamp, an unset source
            // included, is called a countersignature.
            const bool timestamp = by.signingTimeSource == SigningTimeSource::Timestamp;
            // The issuer stands in when the subject is empty, so that the line names someone.
            info.push_back(Line(std::string(timestamp ? "Timestamp" : "Countersignature") + ": " +
                                    ReportText(by.subject.empty() ? by.issuer : by.subject) +
                                    (by.signingTime ? " at " + ReportText(*by.signingTime) : std::string()),
                                SignerLines(by)));
        }
        info.push_back(Line("Signer's chain: " + ChainWords(one.chain)));
        std::vector<ReportNode> certificates;
        // Certificates are closed nodes with the subject as heading; a missing validity date shows
        // as "?".
        for (const auto& c : one.certificates)
            certificates.push_back(
                Line(ReportText(c.info.subject),
                     {Line("Issuer: " + ReportText(c.info.issuer)),
                      Line("Serial number: " + ReportText(c.info.serialNumber)),
                      Line("Valid: " + c.info.notBefore.value_or("?") + " to " + c.info.notAfter.value_or("?")),
                      Line("SHA-1: " + DigestHex(c.sha1)), Line("SHA-256: " + DigestHex(c.sha256))}));
        info.push_back(Line("Certificates (" + std::to_string(one.certificates.size()) + ")", std::move(certificates)));
        AddNotes(info, one.notes);
        lines.push_back(Line(heading + ": " + digest, std::move(info), true));
    }
    return lines;
}

// Shows the certificate table, the main signer, the digests and the chain, then the list of all
// signatures when there is one. Not checked and not signed end the page early with different
// lines.
ReportPage SignaturePage(const ReportSource& source) {
    ReportPage page{PageKind::Signature, "Signature"};
    auto& lines = page.tree;
    if (!source.signatureChecked) {
        lines.push_back(Line("Signature not read"));
        return page;
    }
    if (!source.signature) {
        lines.push_back(Line("Not signed: the security directory is empty"));
        return page;
    }
    const auto& s = *source.signature;
    std::vector<ReportNode> entries;
    // Entries are listed whatever their type; only the PKCS#7 type gets words beside its number.
    for (const auto& e : s.entries)
        entries.push_back(Line("at " + Hex(e.offset) + ": " + Count(e.length, "byte", "bytes") + ", revision " +
                               Hex16(e.revision) + ", type " + Hex16(e.type) +
                               (e.type == kWinCertTypePkcsSignedData ? " (PKCS#7 SignedData)" : "")));
    lines.push_back(Line("Certificate table at " + Hex(s.tableOffset) + ", " + Count(s.tableSize, "byte", "bytes"),
                         std::move(entries), true));
    if (s.signer) {
        lines.push_back(Line("Signer", SignerLines(*s.signer), true));
    } else {
        lines.push_back(Line("Signer: not read"));
    }
    // An empty digest means there is no value to show. Signed and computed digests get separate
    // lines, so that a mismatch can be seen.
    if (!s.signedDigest.empty())
        lines.push_back(Line("Signed digest (" + ReportText(s.digestAlgorithm) + "): " + DigestHex(s.signedDigest)));
    if (!s.computedDigest.empty()) lines.push_back(Line("Computed digest: " + DigestHex(s.computedDigest)));
    lines.push_back(Line("Digest: " + DigestVerdict(s)));
    lines.push_back(Line("Chain: " + ReportText(s.chain)));
    AddNotes(lines, s.notes);
    // The list is optional in two ways: the pointer may be null and the vector empty.
    if (source.signatures && !source.signatures->empty())
        lines.push_back(Line(Count(source.signatures->size(), "signature", "signatures"),
                             SignatureLines(*source.signatures), true));
    return page;
}

}  // namespace

// Makes any bytes printable as UTF-8: control characters become \xNN, valid UTF-8 is kept, and
// other text is read as Latin-1.
std::string ReportText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // Decided once for the whole text. One invalid byte makes all high bytes count as Latin-1, so
    // the two readings are not mixed within a text.
    const bool utf8 = ValidUtf8(text);
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // 80 to 9F are control characters only in Latin-1; in valid UTF-8 they are parts of longer
        // sequences, which are handled further down.
        if (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80 && byte < 0xA0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
            ++at;
        } else if (byte < 0x80) {
            shown += static_cast<char>(byte);
            ++at;
        } else if (utf8) {
            // Cannot be 0 here: the text was found valid and `at` stands at the start of a
            // sequence, so the loop moves on.
            const auto length = Utf8Sequence(text, at);
            // C1 controls, U+0080 to U+009F, are "\xC2\x80" to "\xC2\x9F".
            if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at + 1]));
                shown += escaped;
            } else {
                shown.append(text.substr(at, length));
            }
            at += length;
        } else {  // Latin-1
            // E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
            shown += static_cast<char>(0xC0 | byte >> 6);
            shown += static_cast<char>(0x80 | (byte & 0x3F));
            ++at;
        }
    }
    return shown;
}

// Lists the known flags in the order of the table, not of their bits. Bits that the table lacks
// are left out, and no known flag gives an empty text.
std::string SectionFlagsText(std::uint32_t characteristics) {
    constexpr struct {
        SectionFlag flag;
        const char* name;
    } kFlags[] = {{SectionFlag::Code, "code"},
                  {SectionFlag::InitializedData, "initialized data"},
                  {SectionFlag::UninitializedData, "uninitialized data"},
                  {SectionFlag::Discardable, "discardable"},
                  {SectionFlag::NotCached, "not cached"},
                  {SectionFlag::NotPaged, "not paged"},
                  {SectionFlag::Shared, "shared"},
                  {SectionFlag::Execute, "execute"},
                  {SectionFlag::Read, "read"},
                  {SectionFlag::Write, "write"}};
    std::string text;
    for (const auto& f : kFlags)
        if (HasFlag(characteristics, f.flag)) text += (text.empty() ? "" : ", ") + std::string(f.name);
    return text;
}

std::string ResourceTypeText(const ResourceName& type) {
    if (type.text) return ReportText(*type.text);
    // The index is the numeric type id, so the null gaps must stay in place: 16 is VERSION and 24
    // is MANIFEST.
    constexpr const char* kTypes[] = {nullptr,  "CURSOR",       "BITMAP",       "ICON",  "MENU",
                                      "DIALOG", "STRING",       "FONTDIR",      "FONT",  "ACCELERATOR",
                                      "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", nullptr, "GROUP_ICON",
                                      nullptr,  "VERSION",      "DLGINCLUDE",   nullptr, "PLUGPLAY",
                                      "VXD",    "ANICURSOR",    "ANIICON",      "HTML",  "MANIFEST"};
    // The range is tested before the table is read. Gaps and larger ids fall through to the
    // number: 13 gives "#13" and 25 gives "#25".
    if (type.id < std::size(kTypes) && kTypes[type.id]) return kTypes[type.id];
    return "#" + std::to_string(type.id);
}

// Makes the pages in display order. The source is only read, and the pages hold their own texts.
std::vector<ReportPage> ReportPages(const ReportSource& source) {
    std::vector<ReportPage> pages;
    pages.push_back(SummaryPage(source));
    const auto* a = source.analysis;
    // The later pages dereference the image, so all four conditions have to hold; otherwise the
    // summary stands alone.
    if (!a || a->outcome != Outcome::Analysed || !a->image || !a->image->IsPe()) return pages;
    // May be null, and the page builders that take it say so on their page.
    const auto* details = DetailsOf(source);
    pages.push_back(ImportsPage(details));
    pages.push_back(ExportsPage(details));
    pages.push_back(ResourcesPage(details));
    pages.push_back(SectionsPage(*a->image, source.entropy));
    pages.push_back(HeadersPage(details));
    pages.push_back(SignaturePage(source));
    return pages;
}

// Returns row indices in sorted order and leaves the table untouched, so the result stays usable
// as a view on it.
std::vector<std::size_t> SortedRows(const ReportTable& table, std::size_t column, bool descending) {
    std::vector<std::size_t> order(table.rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // An unknown column gives the original order.
    if (column >= table.columns.size()) return order;
    const auto kind = table.columns[column].order;
    const auto cell = [&](std::size_t row) -> const std::string& {
        // Static, because the lambda returns a reference; a row with too few cells is treated as
        // having an empty one.
        static const std::string kEmpty;
        return column < table.rows[row].size() ? table.rows[row][column] : kEmpty;
    };
    const auto hex = [](const std::string& text) {
        // Columns written with and without "0x" both sort by value, so "0x00001000" and "00001000"
        // are equal.
        const bool prefixed = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        return std::strtoull(text.c_str() + (prefixed ? 2 : 0), nullptr, 16);
    };
    const auto less = [&](std::size_t a, std::size_t b) {
        const auto& x = cell(a);
        const auto& y = cell(b);
        // Empty cells come before filled ones, and two empty cells are equal, which keeps the
        // ordering consistent as the sort requires. It also spares the number parsers an empty
        // text.
        if (x.empty() || y.empty()) return x.empty() && !y.empty();
        switch (kind) {
        case ColumnOrder::Text: break;
        // Compares as numbers, so "9" comes before "10".
        case ColumnOrder::Decimal: return std::strtod(x.c_str(), nullptr) < std::strtod(y.c_str(), nullptr);
        case ColumnOrder::Hex: return hex(x) < hex(y);
        }
        // Text is compared by character codes, so case matters and "Z" comes before "a".
        return x < y;
    };
    // Descending order swaps the arguments instead of reversing the result, so rows with equal
    // cells keep their original order in both directions.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return descending ? less(b, a) : less(a, b); });
    return order;
}

}  // namespace core
