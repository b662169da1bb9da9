#include "core/directories/Tls.h"
#include "core/bytes/HexText.h"

namespace core {

std::optional<TlsDirectory> ReadTls(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::Tls);
    if (directory.virtualAddress == 0) return std::nullopt;
    TlsDirectory tls;
    const std::uint32_t at = directory.virtualAddress;
    const std::uint32_t width = reader.Wide() ? 8 : 4;
    const auto bytes = reader.Fixed<40>(at);
    const auto shortBytes = bytes ? std::nullopt : reader.Fixed<24>(at);
    if (!bytes && !(shortBytes && !reader.Wide())) {
        AddNote(tls.notes, "the TLS directory at 0x" + HexDwordText(at) + " lies outside the file");
        return tls;
    }
    const ByteView d = bytes ? ByteView(*bytes) : ByteView(*shortBytes);
    const auto field = [&](std::size_t index) -> std::uint64_t {
        if (width == 4) return *d.U32(index * 4);
        return std::uint64_t{*d.U32(index * 8)} | std::uint64_t{*d.U32(index * 8 + 4)} << 32;
    };
    tls.startAddressOfRawData = field(0);
    tls.endAddressOfRawData = field(1);
    tls.addressOfIndex = field(2);
    tls.addressOfCallBacks = field(3);
    tls.sizeOfZeroFill = *d.U32(4 * width);
    tls.characteristics = *d.U32(4 * width + 4);
    if (tls.addressOfCallBacks == 0) return tls;
    const auto array = reader.RvaOfAddress(tls.addressOfCallBacks);
    if (!array) {
        AddNote(tls.notes, "the callback array's address lies below the image base");
        return tls;
    }
    for (std::uint64_t i = 0;; ++i) {
        if (i == kMaxTlsCallbacks) {
            AddNote(tls.notes, "more than " + std::to_string(kMaxTlsCallbacks) + " TLS callbacks; the rest left out");
            break;
        }
        const std::uint64_t rva = *array + i * width;
        const auto callback = rva <= 0xFFFFFFFFu ? reader.Pointer(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!callback) {
            AddNote(tls.notes,
                    "the callback array at 0x" + HexDwordText(*array) + " runs out of the file before its zero entry");
            break;
        }
        if (*callback == 0) break;
        tls.callbacks.push_back(*callback);
    }
    return tls;
}

}  // namespace core
