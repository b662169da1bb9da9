/*
 * Renders the entries of an image's debug directory, as sink objects through Object and as one
 * line each through TextOf. An entry that carries a CodeView record gets more: Object hands it to
 * CodeView for a nested object, and TextOf appends its signature, age and path to the entry's
 * line. The directory's notes go with both forms.
 */
#pragma once

#include <optional>
#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The debug directory's entries, with a PDB's path, GUID and age.
struct DebugGroup : DetailGroup<DebugGroup, &core::DetailGroups::debug, &core::ImageDetails::debug> {
    static constexpr GroupRow kRow{"debug", "--debug-directory", "debug_directory",
                                   "the debug directory's entries, with a PDB's path, GUID and age",
                                   [](LayoutOptions& o) -> bool& { return o.details.debug; }};

    template <typename Sink>
    static void CodeView(Sink& o, const core::CodeViewInfo& cv) {
        o.Open().Text("format", cv.signature);
        // The format decides which identifier follows: the key guid for RSDS, signature in hex for
        // anything else. A reader of the output must look at format first.
        if (cv.signature == "RSDS")
            o.Text("guid", core::GuidText(cv.guid));
        else
            o.Hex("signature", cv.nb10Signature);
        o.Number("age", cv.age).EightBitText("pdb_path", cv.pdbPath).Close();
    }

    template <typename Sink>
    static void Object(Sink& o, const core::DebugDirectory& debug) {
        sink::ObjectWithNotes(o, debug.notes, [&] {
            sink::ArrayOf(o, "entries", debug.entries, [&](const core::DebugEntry& entry) {
                o.Open().Number("type", entry.type);
                const std::string_view typeName = core::DebugTypeName(entry.type);
                // A type without a known name gives null here; its number is already written under
                // type, so nothing is lost.
                sink::OrNull<sink::As::Text>(o, "type_name", typeName.empty() ? std::nullopt : std::optional(typeName));
                o.Number("time_date_stamp", entry.timeDateStamp)
                    .Number("size_of_data", entry.sizeOfData)
                    .Number("address_of_raw_data", entry.addressOfRawData)
                    .Number("pointer_to_raw_data", entry.pointerToRawData);
                // The key goes first because CodeView opens the object that is its value. An entry
                // without a record has no such key at all, rather than a null.
                if (entry.codeView) CodeView(o.Key("codeview"), *entry.codeView);
                o.Close();
            });
        });
    }

    static std::string TextOf(const core::DebugDirectory& debug) {
        std::string text = "  Debug directory: " + std::to_string(debug.entries.size()) + " entries\n";
        for (const auto& entry : debug.entries) {
            const std::string name = core::DebugTypeName(entry.type);
            // If DebugTypeName has an empty name for 99, say, the line starts with "type 99".
            text += "    " + (name.empty() ? "type " + std::to_string(entry.type) : name);
            if (entry.codeView) {
                const auto& cv = *entry.codeView;
                text += " " + cv.signature;
                // Only RSDS prints an identifier here; the number of the other format is found in
                // Object's output alone.
                if (cv.signature == "RSDS") text += " " + core::GuidText(cv.guid);
                text += " age " + std::to_string(cv.age) + " " + text::Shown(cv.pdbPath);
            }
            text += "\n";
        }
        return text + text::Notes(debug.notes, "    ");
    }
};

}  // namespace record
