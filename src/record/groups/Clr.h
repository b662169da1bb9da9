/*
 * Shows a .NET image's CLR header in two forms from one parsed core::ClrHeader: Object writes its
 * fields to a sink, TextOf builds indented lines for a person to read. Both take the header by
 * reference, so whether there is one must be settled before either is called. Neither keeps any
 * state.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// A .NET image's CLR header and its metadata version (the runtime).
struct ClrGroup : DetailGroup<ClrGroup, &core::DetailGroups::clr, &core::ImageDetails::clr> {
    // The accessor returns a reference, so a holder of the row can set the option as well as read
    // it.
    static constexpr GroupRow kRow{"clr", "--clr", "clr",
                                   "the CLR header of a .NET image and its metadata version (the runtime)",
                                   [](LayoutOptions& o) -> bool& { return o.details.clr; }};

    template <typename Sink>
    static void Object(Sink& o, const core::ClrHeader& clr) {
        sink::ObjectWithNotes(o, clr.notes, [&] {
            o.Text("runtime_version",
                   std::to_string(clr.majorRuntimeVersion) + "." + std::to_string(clr.minorRuntimeVersion))
                .Number("flags", clr.flags)
                .Number("entry_point_token", clr.entryPointToken)
                .Number("metadata_rva", clr.metadata.virtualAddress)
                .Number("metadata_size", clr.metadata.size);
            // The one optional field: without a version string the key stays and holds null, where
            // TextOf prints (none).
            sink::OrNull<sink::As::EightBitText>(o, "metadata_version", clr.metadataVersion);
        });
    }

    static std::string TextOf(const core::ClrHeader& clr) {
        return "  CLR header: runtime " + std::to_string(clr.majorRuntimeVersion) + "." +
               std::to_string(clr.minorRuntimeVersion) + ", metadata version " +
               (clr.metadataVersion ? text::Shown(*clr.metadataVersion) : "(none)") + ", flags " + HexText(clr.flags) +
               ", entry point token " + HexText(clr.entryPointToken) + "\n" + text::Notes(clr.notes, "    ");
    }
};

}  // namespace record
