/*
 * Renders an image's version information as a structured object and as indented text.
 * VersionInfoGroup supplies Object and TextOf to DetailGroup, with pointers to the matching option
 * and details members. Object nests its output: the fixed info, then the string tables with their
 * key and value pairs, then the translations. The text form covers the two fixed versions, the
 * strings and the notes, but leaves out the translations and the numeric fields.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The version information: the fixed file info, the string tables and the translations.
struct VersionInfoGroup
    : DetailGroup<VersionInfoGroup, &core::DetailGroups::versionInfo, &core::ImageDetails::version> {
    static constexpr GroupRow kRow{"version_info", "--version-info", "version_info",
                                   "the version information: fixed file info and string tables",
                                   [](LayoutOptions& o) -> bool& { return o.details.versionInfo; }};

    template <typename Sink>
    static void Fixed(Sink& o, const core::FixedFileInfo& f) {
        o.Open()
            .Text("file_version", core::VersionText(f.fileVersionMs, f.fileVersionLs))
            .Text("product_version", core::VersionText(f.productVersionMs, f.productVersionLs))
            .Number("file_flags_mask", f.fileFlagsMask)
            .Number("file_flags", f.fileFlags)
            .Number("file_os", f.fileOs)
            .Number("file_type", f.fileType)
            .Number("file_subtype", f.fileSubtype)
            .Hex("file_date", f.fileDate)
            .Close();
    }

    template <typename Sink>
    static void Object(Sink& o, const core::VersionInfo& version) {
        sink::ObjectWithNotes(o, version.notes, [&] {
            sink::GroupOrNull(o, "fixed", version.fixed, [](Sink& s, const core::FixedFileInfo& f) { Fixed(s, f); });
            sink::ArrayOf(o, "string_tables", version.tables, [&](const core::VersionStringTable& table) {
                // The table's object stays open while its strings are written, so that the array
                // lands inside it; the matching Close comes after the array.
                o.Open().Text("language_code_page", table.languageCodePage);
                sink::ArrayOf(o, "strings", table.strings, [&](const core::VersionString& pair) {
                    o.Open().Text("key", pair.key).Text("value", pair.value).Close();
                });
                o.Close();
            });
            sink::ArrayOf(o, "translations", version.translations, [&](std::uint32_t translation) {
                // The language sits in the upper 16 bits and the code page in the lower 16:
                // 0x040904B0 gives language 1033 (0x0409) and code page 1200 (0x04B0).
                o.Open().Number("language", translation >> 16).Number("code_page", translation & 0xFFFF).Close();
            });
        });
    }

    static std::string TextOf(const core::VersionInfo& version) {
        std::string text = "  Version information:\n";
        // The fixed info is optional; without it the text goes straight from the heading to the
        // string tables.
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
        return text + text::Notes(version.notes, "    ");
    }
};

}  // namespace record
