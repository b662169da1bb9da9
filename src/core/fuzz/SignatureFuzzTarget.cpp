// Feeds arbitrary bytes to the Authenticode reader, both as the DER of a PKCS#7 SignedData
// and as a file whose certificate table is read: whatever the bytes hold, the reader ends
// with a report and never reads outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/authenticode/Authenticode.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/headers/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView bytes({data, size});
    if (const auto signedData = core::ReadSignedData(bytes)) {
        if (signedData->indirectDigest.size() > size) std::abort();
    }
    const core::MemorySource source(bytes);
    if (const auto image = core::ReadPeImage(source)) {
        if (const auto report = core::ReadSignature(source, *image)) {
            if (report->digestMatches && report->computedDigest.empty()) std::abort();
            if (report->bytesAfterTable > size) std::abort();
            // The system is shown only a table whose SignedData could be read.
            if (report->withoutSignedData && report->signer) std::abort();
        }
        // The digest's ranges lie inside the file, in order, apart, and leave out at most the
        // checksum and the table's directory entry before the table.
        const auto ranges = core::AuthenticodeRanges(*image, size);
        std::uint64_t end = 0;
        std::uint64_t hashed = 0;
        for (const auto& range : ranges) {
            if (range.offset < end || range.size == 0 || range.End() > size) std::abort();
            end = range.End();
            hashed += range.size;
        }
        if (end > 0 && end - hashed > 12) std::abort();
    }
    return 0;
}
