#pragma once

// The analysis of one file of a run: the image at its entry point, and what is asked for
// beyond it (overlay, entropy, the loader's view, a deep scan).

#include <filesystem>
#include <optional>
#include <string>

#include "record/FileReader.h"
#include "record/Report.h"
#include "core/signatures/DeepScan.h"
#include "core/directories/ImageDetails.h"
#include "core/signatures/SignatureIndex.h"

namespace record {

// The signatures of a run, read and compiled once; none when the run has no signature file.
struct SignatureSet {
    std::optional<core::SignatureIndex> index;

    // Throws FileError with the reason when the file cannot be read or is too large.
    static SignatureSet Read(const std::filesystem::path& path);
    std::string Identify(core::ByteView atEntry) const;
};

// What an analysis looks at beyond the entry point; the overlay is always looked for.
struct LayoutOptions {
    bool entropy = false;  // reads the whole file
    bool loaderOffsets = false;
    DeepScope deep = DeepScope::None;
    const core::SignatureIndex* deepSignatures = nullptr;  // both needed for a deep scan
    const core::DeepAnchors* deepAnchors = nullptr;
    core::DetailGroups details;  // what lies beyond the headers: imports, resources, ...
    bool hashes = false;         // md5, sha1 and sha256 of every file read: reads every byte
    bool signature = false;      // the Authenticode signature: reads every byte of a signed image
};

// Adds to the report of an analysed PE image what `options` ask for, reading `file`.
void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report);

// The hashes of a report's file: of the whole file, and of an analysed image's sections and its
// Authenticode digest, in one pass over its bytes.
core::FileHashes HashReport(const core::FileSource& file, const FileReport& report);

// Analyses one file. Never throws: what goes wrong is the report's error.
// `seen`: what the path was just seen to name, which need not be looked at again.
FileReport AnalyzePath(const NativeName& name, const SignatureSet& signs, bool windowTexts, const FileLook& seen = {},
                       const LayoutOptions& layout = {});

}  // namespace record
