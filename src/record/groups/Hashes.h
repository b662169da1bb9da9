#pragma once

#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// md5, sha1 and sha256 of the whole file: of every file read, not only of PE images.
struct HashesGroup {
    static constexpr GroupRow kRow{"hashes", "--hashes", "hashes",
                                   "the md5, sha1 and sha256 of every file read, in one pass over its bytes",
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
            .Text("sha256", core::DigestHex(hashes.sha256))
            .Close();
    }

    static std::string Text(const FileReport& report) {
        if (!report.hashes) return "";
        return text::Line("  ", "MD5:", core::DigestHex(report.hashes->md5)) +
               text::Line("  ", "SHA-1:", core::DigestHex(report.hashes->sha1)) +
               text::Line("  ", "SHA-256:", core::DigestHex(report.hashes->sha256));
    }
};

}  // namespace record
