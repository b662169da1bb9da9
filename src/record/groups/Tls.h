#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The TLS directory and its callbacks' addresses.
struct TlsGroup {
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

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        const auto& d = report.analysis.details;
        if (d && d->asked.tls) sink::GroupOrNull(o, kRow.key, d->tls, [](Sink& s, const auto& v) { Object(s, v); });
    }

    static std::string Text(const FileReport& report) {
        const auto& d = report.analysis.details;
        if (!d || !d->tls) return "";
        std::string text = "  TLS callbacks: " + std::to_string(d->tls->callbacks.size());
        for (std::size_t i = 0; i < d->tls->callbacks.size(); ++i)
            text += (i ? ", " : " ") + HexText(d->tls->callbacks[i]);
        return text + "\n" + text::Notes(d->tls->notes, "    ");
    }
};

}  // namespace record
