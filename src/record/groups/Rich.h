/*
 * Shows an image's Rich header in a sink through Object and as text through TextOf, each giving
 * the header's own fields first and then one item for each tool entry. There are no notes to
 * write, so Object opens and closes its object itself. Whether the checksum holds is read from
 * checksumValid; nothing is computed here.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The Rich header: the linker's tool entries, its checksum and hash.
struct RichGroup : DetailGroup<RichGroup, &core::DetailGroups::rich, &core::ImageDetails::rich> {
    static constexpr GroupRow kRow{"rich", "--rich", "rich",
                                   "the Rich header: the linker's tool entries, its checksum and hash",
                                   [](LayoutOptions& o) -> bool& { return o.details.rich; }};

    template <typename Sink>
    static void Object(Sink& o, const core::RichHeader& rich) {
        // Both checksums are written even when they agree, so a reader can compare them without
        // checksum_valid.
        o.Open()
            .Number("offset", rich.offset)
            .Hex("checksum", rich.storedChecksum)
            .Hex("computed_checksum", rich.computedChecksum)
            .Bool("checksum_valid", rich.checksumValid)
            .Text("hash", rich.hash);
        // The array is a member of the object opened above, so it has to be written before the
        // last Close.
        sink::ArrayOf(o, "entries", rich.entries, [&](const core::RichEntry& entry) {
            o.Open()
                .Number("product_id", entry.productId)
                .Number("build", entry.build)
                .Number("count", entry.count)
                .Close();
        });
        o.Close();
    }

    static std::string TextOf(const core::RichHeader& rich) {
        // The computed checksum is printed only when checksumValid is false; a valid header shows
        // the stored one alone.
        std::string text =
            "  Rich header at " + HexText(rich.offset) + ": checksum " + HexText(rich.storedChecksum) +
            (rich.checksumValid ? " (valid)" : " (invalid, computed " + HexText(rich.computedChecksum) + ")") +
            ", hash " + rich.hash + "\n";
        for (const auto& entry : rich.entries)
            text += "    product " + std::to_string(entry.productId) + " build " + std::to_string(entry.build) +
                    " count " + std::to_string(entry.count) + "\n";
        return text;
    }
};

}  // namespace record
