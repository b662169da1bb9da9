/*
 * Reports the digests of a file: Write puts them in a sink under the row's key and Text lays them
 * out as labelled lines. Both need the whole FileReport, because the digests in hashes.ranges
 * carry no section names and are matched by position with the sections of report.analysis.image. A
 * report without hashes leaves neither key nor text. The Authenticode digest and the section list
 * appear together or not at all.
 */
#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// md5, sha1 and sha256 of the whole file: of every file read, not only of PE images.
struct HashesGroup {
    static constexpr GroupRow kRow{
        "hashes", "--hashes", "hashes",
        "the md5, sha1, sha256 and ssdeep of every file read; of an image also its Authenticode "
        "digest (sha1, sha256) and each section's md5 and sha256: one pass over its bytes",
        [](LayoutOptions& o) -> bool& { return o.hashes; }};
    static constexpr bool kOfEveryFile = true;  // written right after the file's size

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        if (!report.hashes) return;
        const auto& hashes = *report.hashes;
        o.Key(kRow.key)
            .Open()
            .Text("md5", core::DigestHex(hashes.md5))
            .Text("sha1", core::DigestHex(hashes.sha1))
            .Text("sha256", core::DigestHex(hashes.sha256));
        // Unlike the other digests of the whole file, ssdeep may be missing: it is null here, and
        // Text prints a remark about the size in its place.
        sink::OrNull<sink::As::Text>(o, "ssdeep", hashes.ssdeep);
        if (hashes.authenticode) {
            o.Key("authenticode")
                .Open()
                .Text("sha1", core::DigestHex(hashes.authenticode->sha1))
                .Text("sha256", core::DigestHex(hashes.authenticode->sha256))
                .Close();
            // Relies on two things: a report with an Authenticode digest also has an image, and
            // ranges holds no more items than sections, since each position is used directly as an
            // index into it.
            const auto& sections = report.analysis.image->sections;
            std::size_t index = 0;
            // A section past the bounds on hashed ranges (kHashedRanges) has null digests.
            sink::ArrayOf(o, "sections", hashes.ranges, [&](const std::optional<core::RangeHashes>& range) {
                o.Open().Number("index", index).EightBitText("name", sections[index].name);
                if (range)
                    o.Text("md5", core::DigestHex(range->md5)).Text("sha256", core::DigestHex(range->sha256));
                else
                    o.Null("md5").Null("sha256");
                o.Close();
                // Counts ranges without digests too, which keeps the names in step: with three
                // sections and the second not hashed, the entries are 0, then 1 with null digests,
                // then 2.
                ++index;
            });
        }
        o.Close();
    }

    static std::string Text(const FileReport& report) {
        if (!report.hashes) return "";
        const auto& hashes = *report.hashes;
        std::string text = text::Line("  ", "MD5:", core::DigestHex(hashes.md5)) +
                           text::Line("  ", "SHA-1:", core::DigestHex(hashes.sha1)) +
                           text::Line("  ", "SHA-256:", core::DigestHex(hashes.sha256)) +
                           text::Line("  ", "ssdeep:", hashes.ssdeep.value_or("(past 192 GiB)"));
        if (hashes.authenticode) {
            text += text::Line("  ", "Authenticode:", "SHA-1 " + core::DigestHex(hashes.authenticode->sha1));
            // The empty label marks this as a second value of the Authenticode line above.
            text += text::Line("  ", "", "SHA-256 " + core::DigestHex(hashes.authenticode->sha256));
            const auto& sections = report.analysis.image->sections;
            // Pairs by position as Write does. A section that was not hashed keeps its line, so
            // there are as many lines as ranges.
            for (std::size_t i = 0; i < hashes.ranges.size(); ++i)
                text += text::Line("    ", text::Shown(sections[i].name) + ":",
                                   hashes.ranges[i] ? "MD5 " + core::DigestHex(hashes.ranges[i]->md5) + " SHA-256 " +
                                                          core::DigestHex(hashes.ranges[i]->sha256)
                                                    : std::string("(not hashed: past the bound on sections' bytes)"));
        }
        return text;
    }
};

}  // namespace record
