/*
 * Lists what an image exports, for a sink through Object and as text through TextOf. Object gives
 * the table's own fields and then an object for each function; TextOf gives a heading and then a
 * line for each. Both walk exports.functions in its stored order.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The exports: the library's name, the ordinal base, each function and forwarder.
struct ExportsGroup : DetailGroup<ExportsGroup, &core::DetailGroups::exports, &core::ImageDetails::exports> {
    static constexpr GroupRow kRow{"exports", "--exports", "exports",
                                   "the exports: the library's name, ordinal base, each function and forwarder",
                                   [](LayoutOptions& o) -> bool& { return o.details.exports; }};

    template <typename Sink>
    static void Object(Sink& o, const core::ExportTable& exports) {
        sink::ObjectWithNotes(o, exports.notes, [&] {
            o.EightBitText("name", exports.libraryName)
                .Number("time_date_stamp", exports.timeDateStamp)
                .Number("ordinal_base", exports.ordinalBase)
                .Number("number_of_functions", exports.functionCount)
                .Number("number_of_names", exports.nameCount);
            sink::ArrayOf(o, "functions", exports.functions, [&](const core::ExportedFunction& function) {
                o.Open().Number("ordinal", function.ordinal);
                // A function exported by ordinal alone has no name key, so a reader must test for
                // the key and not for null. The same goes for forwarder below.
                if (function.name) o.EightBitText("name", *function.name);
                o.Number("rva", function.rva);
                if (function.forwarder) o.EightBitText("forwarder", *function.forwarder);
                o.Close();
            });
        });
    }

    static std::string TextOf(const core::ExportTable& exports) {
        // The count is of the functions listed below, not functionCount, which Object writes as
        // number_of_functions; nothing here makes the two agree.
        std::string text = "  Exports of " + text::Shown(exports.libraryName) + ": " +
                           std::to_string(exports.functions.size()) + " functions, ordinal base " +
                           std::to_string(exports.ordinalBase) + "\n";
        for (const auto& function : exports.functions) {
            // A dash holds the place of a missing name: ordinal 7 without one starts "7 -".
            text +=
                "    " + std::to_string(function.ordinal) + " " + (function.name ? text::Shown(*function.name) : "-");
            // A forwarder takes the place of the RVA in the text, while Object writes both.
            text += function.forwarder ? " -> " + text::Shown(*function.forwarder) : " " + HexText(function.rva);
            text += "\n";
        }
        return text + text::Notes(exports.notes, "    ");
    }
};

}  // namespace record
