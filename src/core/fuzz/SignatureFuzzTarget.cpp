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
        }
    }
    return 0;
}
