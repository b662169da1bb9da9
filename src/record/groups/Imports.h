/*
 * Shows the three kinds of import an image can have, for a sink through Object and as text through
 * TextOf. Ordinary and delay-load libraries share one shape, so each form has a helper, Libraries
 * or LibrariesText, that serves both kinds. Bound imports have a shape of their own and are
 * written in place. Object writes all three lists even when they are empty, while TextOf leaves
 * out the delay-load and bound headings when there is nothing to put under them.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The imports: ordinary, delay-load and bound, and the import hash.
struct ImportsGroup : DetailGroup<ImportsGroup, &core::DetailGroups::imports, &core::ImageDetails::imports> {
    static constexpr GroupRow kRow{"imports", "--imports", "imports",
                                   "the imports (ordinary, delay-load and bound) and the import hash",
                                   [](LayoutOptions& o) -> bool& { return o.details.imports; }};

    template <typename Sink>
    static void Libraries(Sink& o, const std::vector<core::ImportedLibrary>& libraries) {
        // Opens an array without naming it: the caller must have written the key just before, as
        // Object does for libraries and delay_load.
        o.OpenArray();
        for (const auto& library : libraries) {
            o.Open().EightBitText("name", library.name).Number("time_date_stamp", library.timeDateStamp);
            sink::ArrayOf(o, "functions", library.functions, [&](const core::ImportedFunction& function) {
                o.Open();
                // An import is either by name, with a hint, or by ordinal, and the key that is
                // present tells which. Should both be missing, ordinal 0 is written, so an entry
                // has one of the two in any case.
                if (function.name)
                    o.EightBitText("name", *function.name).Number("hint", function.hint);
                else
                    o.Number("ordinal", function.ordinal.value_or(0));
                o.Number("thunk_rva", function.thunkRva).Close();
            });
            o.Close();
        }
        o.CloseArray();
    }

    // Read whenever asked for (empty tables when the image has none), so never null.
    template <typename Sink>
    static void Object(Sink& o, const core::ImportTable& imports) {
        sink::ObjectWithNotes(o, imports.notes, [&] {
            // An absent hash is null here and (none) in the text.
            sink::OrNull<sink::As::Text>(o, "imphash", imports.hash);
            Libraries(o.Key("libraries"), imports.libraries);
            Libraries(o.Key("delay_load"), imports.delayed);
            sink::ArrayOf(o, "bound", imports.bound, [&](const core::BoundImport& bound) {
                o.Open().EightBitText("name", bound.name).Number("time_date_stamp", bound.timeDateStamp);
                // A bound library lists the libraries it forwards to, each with a time stamp of
                // its own; TextOf leaves these out.
                sink::ArrayOf(o, "forwarders", bound.forwarders, [&](const core::BoundForwarder& forwarder) {
                    o.Open()
                        .EightBitText("name", forwarder.name)
                        .Number("time_date_stamp", forwarder.timeDateStamp)
                        .Close();
                });
                o.Close();
            });
        });
    }

    static std::string LibrariesText(const std::vector<core::ImportedLibrary>& libraries) {
        std::string text;
        for (const auto& library : libraries) {
            text += "    " + text::Shown(library.name) + " (" + std::to_string(library.functions.size()) + ")\n";
            for (const auto& function : library.functions) {
                // The same choice as in Libraries, so both forms agree on which functions count as
                // imported by ordinal, down to the 0 for a missing one.
                if (function.name)
                    text += "      " + text::Shown(*function.name) + " (hint " + std::to_string(function.hint) + ")\n";
                else
                    text += "      ordinal " + std::to_string(function.ordinal.value_or(0)) + "\n";
            }
        }
        return text;
    }

    static std::string TextOf(const core::ImportTable& imports) {
        // Only the ordinary imports are summed: two libraries with 3 and 5 functions give "2
        // libraries, 8 functions", whatever the delay-load table holds.
        std::size_t functions = 0;
        for (const auto& library : imports.libraries) functions += library.functions.size();
        std::string text = "  Imports: " + std::to_string(imports.libraries.size()) + " libraries, " +
                           std::to_string(functions) + " functions\n";
        text += "    Import hash: " + imports.hash.value_or("(none)") + "\n";
        text += LibrariesText(imports.libraries);
        // This heading counts libraries only; LibrariesText puts the number of functions after
        // each library's name.
        if (!imports.delayed.empty()) {
            text += "  Delay-load imports: " + std::to_string(imports.delayed.size()) + " libraries\n";
            text += LibrariesText(imports.delayed);
        }
        if (!imports.bound.empty()) {
            text += "  Bound imports:\n";
            for (const auto& bound : imports.bound)
                text += "    " + text::Shown(bound.name) + " " + HexText(bound.timeDateStamp) + "\n";
        }
        return text + text::Notes(imports.notes, "    ");
    }
};

}  // namespace record
