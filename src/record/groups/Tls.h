/*
 * Renders the TLS directory as a structured object and as a short text with its callbacks and
 * notes. TlsGroup supplies Object and TextOf and hands itself to DetailGroup, together with
 * pointers to the option member and the details member that belong to it. The directory's own
 * fields appear in the object but not in the text.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The TLS directory and its callbacks' addresses.
struct TlsGroup : DetailGroup<TlsGroup, &core::DetailGroups::tls, &core::ImageDetails::tls> {
    static constexpr GroupRow kRow{"tls", "--tls", "tls", "the addresses of the TLS callbacks",
                                   [](LayoutOptions& o) -> bool& { return o.details.tls; }};

    template <typename Sink>
    static void Object(Sink& o, const core::TlsDirectory& tls) {
        sink::ObjectWithNotes(o, tls.notes, [&] {
            o.Hex("start_address_of_raw_data", tls.startAddressOfRawData)
                .Hex("end_address_of_raw_data", tls.endAddressOfRawData)
                .Hex("address_of_index", tls.addressOfIndex)
                .Hex("address_of_callbacks", tls.addressOfCallBacks)
                .Number("size_of_zero_fill", tls.sizeOfZeroFill)
                .Number("characteristics", tls.characteristics);
            sink::ArrayOf(o, "callbacks", tls.callbacks,
                          [&](std::uint64_t callback) { o.Open().Hex("address", callback).Close(); });
        });
    }

    static std::string TextOf(const core::TlsDirectory& tls) {
        std::string text = "  TLS callbacks: " + std::to_string(tls.callbacks.size());
        // The first address follows the count after a space and later ones after a comma, so two
        // callbacks read "2 A, B"; with none the line ends at the 0.
        for (std::size_t i = 0; i < tls.callbacks.size(); ++i) text += (i ? ", " : " ") + HexText(tls.callbacks[i]);
        return text + "\n" + text::Notes(tls.notes, "    ");
    }
};

}  // namespace record
