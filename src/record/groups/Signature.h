#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The Authenticode signature: its signer, and whether its digest matches the image's.
struct SignatureGroup {
    static constexpr GroupRow kRow{
        "signature", "--signature", "signature",
        "read the Authenticode signature (signer, serial number, digest algorithm, signing time) and check its digest "
        "against the image; on Windows also the system's verdict on the certificate chain",
        [](LayoutOptions& o) -> bool& { return o.signature; }};

    template <typename Sink>
    static void Signer(Sink& o, const core::Signer& signer) {
        o.Open()
            .Text("subject", signer.subject)
            .Text("issuer", signer.issuer)
            .Text("serial_number", signer.serialNumber)
            .Text("digest_algorithm", signer.digestAlgorithm);
        if (signer.signingTime) {
            o.Text("signing_time", *signer.signingTime)
                .Text("signing_time_source", core::SigningTimeSourceName(*signer.signingTimeSource));
        } else {
            o.Null("signing_time").Null("signing_time_source");
        }
        o.Close();
    }

    template <typename Sink>
    static void Object(Sink& o, const core::SignatureReport& s) {
        sink::ObjectWithNotes(o, s.notes, [&] {
            o.Number("table_offset", s.tableOffset).Number("table_size", s.tableSize);
            sink::ArrayOf(o, "entries", s.entries, [&](const core::CertificateEntry& entry) {
                o.Open()
                    .Number("offset", entry.offset)
                    .Number("length", entry.length)
                    .Number("revision", entry.revision)
                    .Number("type", entry.type)
                    .Close();
            });
            sink::GroupOrNull(o, "signer", s.signer, [](Sink& w, const core::Signer& signer) { Signer(w, signer); });
            if (s.signedDigest.empty()) {
                o.Null("digest_algorithm").Null("signed_digest");
            } else {
                o.Text("digest_algorithm", s.digestAlgorithm).Text("signed_digest", core::DigestHex(s.signedDigest));
            }
            if (s.computedDigest.empty())
                o.Null("computed_digest");
            else
                o.Text("computed_digest", core::DigestHex(s.computedDigest));
            sink::OrNull<sink::As::Bool>(o, "digest_matches", s.digestMatches);
            o.Text("chain", s.chain);
        });
    }

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        if (report.layout.signatureChecked)
            sink::GroupOrNull(o, kRow.key, report.layout.signature, [](Sink& s, const auto& v) { Object(s, v); });
    }

    // Who signed, and whether the signed digest fits the file.
    static std::string Text(const FileReport& report) {
        using text::Line;
        const auto& layout = report.layout;
        if (!layout.signatureChecked) return "";
        if (!layout.signature) return Line("  ", "Signature:", "none");
        const auto& s = *layout.signature;
        std::string verdict = "digest not checked";
        if (s.digestMatches)
            verdict = *s.digestMatches ? s.digestAlgorithm + " digest matches the file"
                                       : s.digestAlgorithm + " digest does NOT match the file";
        std::string text = Line("  ", "Signature:", verdict);
        if (s.signer) {
            const auto& signer = *s.signer;
            text += Line("    ", "Subject:", Printable(signer.subject));
            text += Line("    ", "Issuer:", Printable(signer.issuer));
            text += Line("    ", "Serial:", signer.serialNumber);
            text += Line("    ", "Algorithm:", signer.digestAlgorithm);
            if (signer.signingTime)
                text += Line("    ", "Signed at:",
                             *signer.signingTime + " (" + core::SigningTimeSourceName(*signer.signingTimeSource) + ")");
        }
        text += Line("    ", "Chain:", Printable(s.chain));
        for (const auto& note : s.notes) text += Line("    ", "Note:", Printable(note));
        return text;
    }
};

}  // namespace record
