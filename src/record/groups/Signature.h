/*
 * Renders the result of the signature check, as a structured object through Write and as indented
 * text through Text. Both read the layout part of the report, which holds one main SignatureReport
 * and a separate list with each signature found, nested ones included. Object writes the main
 * report first and then the list, sharing Signer and DigestMembers between the two levels so that
 * their members keep the same shape. The check has three outcomes kept apart throughout: not run,
 * run without finding a signature, and run with one.
 */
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
        // The time and its source go together: the source is dereferenced on the strength of the
        // time alone, so code that fills a Signer must set both or neither.
        if (signer.signingTime) {
            o.Text("signing_time", *signer.signingTime)
                .Text("signing_time_source", core::SigningTimeSourceName(*signer.signingTimeSource));
        } else {
            o.Null("signing_time").Null("signing_time_source");
        }
        o.Close();
    }

    template <typename Sink>
    static void DigestMembers(Sink& o, const std::string& algorithm, const std::vector<std::uint8_t>& signedDigest,
                              const std::vector<std::uint8_t>& computedDigest, std::optional<bool> matches) {
        // An empty vector stands for a missing digest. The algorithm depends on the signed digest,
        // so with just a computed digest the object has null for "digest_algorithm" and
        // "signed_digest", and hex for "computed_digest".
        if (signedDigest.empty())
            o.Null("digest_algorithm").Null("signed_digest");
        else
            o.Text("digest_algorithm", algorithm).Text("signed_digest", core::DigestHex(signedDigest));
        if (computedDigest.empty())
            o.Null("computed_digest");
        else
            o.Text("computed_digest", core::DigestHex(computedDigest));
        sink::OrNull<sink::As::Bool>(o, "digest_matches", matches);
    }

    template <typename Sink>
    static void Certificate(Sink& o, const core::Certificate& c) {
        o.Open()
            .Text("subject", c.info.subject)
            .Text("issuer", c.info.issuer)
            .Text("serial_number", c.info.serialNumber);
        // The validity dates are optional, and a missing one is handed to OrNull so that its key
        // stays in the object.
        sink::OrNull<sink::As::Text>(o, "not_before", c.info.notBefore);
        sink::OrNull<sink::As::Text>(o, "not_after", c.info.notAfter);
        o.Text("sha1", core::DigestHex(c.sha1)).Text("sha256", core::DigestHex(c.sha256)).Close();
    }

    template <typename Sink>
    static void OneSignature(Sink& o, const core::ImageSignature& s) {
        sink::ObjectWithNotes(o, s.notes, [&] {
            o.Number("entry", s.entry);
            // Written as stored, which is the zero-based position in the list of signatures; the
            // text form adds one to it.
            sink::OrNull<sink::As::Number>(o, "nested_in", s.nestedIn);
            sink::GroupOrNull(o, "signer", s.signer, [](Sink& w, const core::Signer& signer) { Signer(w, signer); });
            sink::GroupOrNull(o, "timestamp", s.timestampSigner,
                              [](Sink& w, const core::Signer& signer) { Signer(w, signer); });
            DigestMembers(o, s.digestAlgorithm, s.signedDigest, s.computedDigest, s.digestMatches);
            o.Text("chain", core::ChainStatusName(s.chain));
            sink::ArrayOf(o, "certificates", s.certificates,
                          [&](const core::Certificate& certificate) { Certificate(o, certificate); });
        });
    }

    template <typename Sink>
    static void Object(Sink& o, const core::SignatureReport& s, const std::vector<core::ImageSignature>& all) {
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
            DigestMembers(o, s.digestAlgorithm, s.signedDigest, s.computedDigest, s.digestMatches);
            // Bytes behind the table are never signed, whatever the digest says.
            o.Bool("data_after_table", s.bytesAfterTable != 0);
            // The chain is ready-made text here, while each single signature holds a status value
            // that ChainStatusName turns into text.
            o.Text("chain", s.chain);
            // Starts false for an empty list; otherwise a file without listed signatures would
            // count as one where all digests match.
            bool allMatch = !all.empty();
            // Comparing the optional with true makes an unchecked digest count as no match: a list
            // with one match and one unchecked digest gives false.
            for (const auto& one : all) allMatch = allMatch && one.digestMatches == true;
            o.Bool("all_digests_match", allMatch);
            sink::ArrayOf(o, "signatures", all, [&](const core::ImageSignature& one) { OneSignature(o, one); });
        });
    }

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        // When the check did not run, the key is left out. When it ran, GroupOrNull gets the
        // optional signature even if it is empty, so a reader can tell the two cases apart.
        if (report.layout.signatureChecked)
            sink::GroupOrNull(o, kRow.key, report.layout.signature,
                              [&](Sink& s, const auto& v) { Object(s, v, report.layout.signatures); });
    }

    // Who signed, and whether the signed digest fits the file.
    static std::string Text(const FileReport& report) {
        using text::Line;
        const auto& layout = report.layout;
        // Empty text means the check was not run, whereas "none" reports that it ran and found no
        // signature.
        if (!layout.signatureChecked) return "";
        if (!layout.signature) return Line("  ", "Signature:", "none");
        const auto& s = *layout.signature;
        // Stays as it is when digestMatches has no value, so a digest that could not be compared
        // is not reported as a mismatch.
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
        // Stands outside the signer block, so the chain and the notes are shown even when no
        // signer was read.
        text += Line("    ", "Chain:", Printable(s.chain));
        for (const auto& note : s.notes) text += Line("    ", "Note:", Printable(note));
        const auto& all = layout.signatures;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& one = all[i];
            std::string where = "entry " + std::to_string(one.entry);
            // nestedIn counts from zero but the labels below count from one, so a stored 0 prints
            // as "nested in signature 1" and points at the line labelled "Signature 1:". The entry
            // number is printed unchanged.
            if (one.nestedIn) where += ", nested in signature " + std::to_string(*one.nestedIn + 1);
            std::string state = "digest not checked";
            if (one.digestMatches)
                state = one.digestAlgorithm + (*one.digestMatches ? " digest matches" : " digest does NOT match");
            text += Line("    ", "Signature " + std::to_string(i + 1) + ":", where + ": " + state);
            if (one.signer) text += Line("      ", "Signer:", Printable(one.signer->subject));
            // A chain that was not checked gets no line here, though the structured form still
            // names that status.
            if (one.chain != core::ChainStatus::NotChecked)
                text += Line("      ", "Chain:", core::ChainStatusName(one.chain));
            if (one.timestampSigner) {
                const auto& by = *one.timestampSigner;
                // A missing time source compares unequal to Timestamp and so gets the
                // "Countersigned:" label. The issuer stands in for an empty subject, and the time
                // is added if there is one.
                text +=
                    Line("      ",
                         by.signingTimeSource == core::SigningTimeSource::Timestamp ? "Timestamp:" : "Countersigned:",
                         Printable(by.subject.empty() ? by.issuer : by.subject) +
                             (by.signingTime ? " at " + *by.signingTime : std::string()));
            }
            // A missing validity date shows as "?", so a certificate without a start date reads
            // "valid ? to" and then its end date.
            for (const auto& c : one.certificates)
                text += Line("      ", "Certificate:",
                             Printable(c.info.subject) + " (SHA-1 " + core::DigestHex(c.sha1) + ", valid " +
                                 c.info.notBefore.value_or("?") + " to " + c.info.notAfter.value_or("?") + ")");
            for (const auto& note : one.notes) text += Line("      ", "Note:", Printable(note));
        }
        return text;
    }
};

}  // namespace record
