#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The Rich header: the linker's tool entries, its checksum and hash.
struct RichGroup {
    static constexpr GroupRow kRow{"rich", "--rich", "rich",
                                   "the Rich header: the linker's tool entries, its checksum and hash",
                                   [](LayoutOptions& o) -> bool& { return o.details.rich; }};

    template <typename Sink>
    static void Object(Sink& o, const core::RichHeader& rich) {
        o.Open()
            .Number("offset", rich.offset)
            .Hex("checksum", rich.storedChecksum)
            .Hex("computed_checksum", rich.computedChecksum)
            .Bool("checksum_valid", rich.checksumValid)
            .Text("hash", rich.hash);
        sink::ArrayOf(o, "entries", rich.entries, [&](const core::RichEntry& entry) {
            o.Open()
                .Number("product_id", entry.productId)
                .Number("build", entry.build)
                .Number("count", entry.count)
                .Close();
        });
        o.Close();
    }

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        const auto& d = report.analysis.details;
        if (d && d->asked.rich) sink::GroupOrNull(o, kRow.key, d->rich, [](Sink& s, const auto& v) { Object(s, v); });
    }

    static std::string Text(const FileReport& report) {
        const auto& d = report.analysis.details;
        if (!d || !d->rich) return "";
        const auto& rich = *d->rich;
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
