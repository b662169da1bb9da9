#include "gui/SignatureScan.h"

#include <vector>

#include "core/signatures/Signatures.h"
#include "gui/CheckedFile.h"
#include "gui/MessagePump.h"
#include "gui/Paths.h"

std::string ScanSignatures(const std::string& signsPath, HANDLE image, std::uint32_t offset) {
    if (!FileExists(signsPath)) return {};
    const auto text = CheckedFile(signsPath, FILE_SHARE_READ | FILE_SHARE_WRITE).ReadAll();

    // Positioned with the high half too, so an offset past 2 GiB reads nothing instead of
    // reading from wherever the file position was. Missing bytes compare as zero.
    std::vector<std::uint8_t> atEntry(core::kEntryBufferSize - 1);
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD got = 0;
    if (!SetFilePointerEx(image, position, nullptr, FILE_BEGIN) ||
        !ReadFile(image, atEntry.data(), static_cast<DWORD>(atEntry.size()), &got, nullptr))
        got = 0;
    atEntry.resize(got);
    return core::ScanSignatureFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                   core::ByteView(atEntry), FlushMessages);
}
