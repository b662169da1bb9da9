/*
 * Reads the TLS directory, then follows its callback pointer to collect the zero-terminated array
 * of callback addresses. The directory's pointers are virtual addresses, so the array's has to
 * become an RVA before it can be read, while the callbacks are stored as found. Failures after the
 * directory is located add a note and return what was gathered so far.
 */
#include "core/directories/Tls.h"
#include "core/bytes/HexText.h"
#include "core/format/TlsLayout.h"

namespace core {

std::optional<TlsDirectory> ReadTls(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::Tls);
    if (directory.virtualAddress == 0) return std::nullopt;
    TlsDirectory tls;
    const std::uint32_t at = directory.virtualAddress;
    const bool wide = reader.Wide();
    const auto bytes = reader.Fixed<tls_directory::kSize64>(at);
    // The larger 64-bit size is tried first for either width; a 32-bit image whose directory ends
    // too near the end of its data falls back to the shorter one.
    const auto shortBytes = bytes ? std::nullopt : reader.Fixed<tls_directory::kSize32>(at);
    if (!bytes && !(shortBytes && !wide)) {
        AddNote(tls.notes, "the TLS directory at 0x" + HexDwordText(at) + " lies outside the file");
        return tls;
    }
    const ByteView d = bytes ? ByteView(*bytes) : ByteView(*shortBytes);
    tls.startAddressOfRawData = *Read(d, tls_directory::kStartAddressOfRawData, wide);
    tls.endAddressOfRawData = *Read(d, tls_directory::kEndAddressOfRawData, wide);
    tls.addressOfIndex = *Read(d, tls_directory::kAddressOfIndex, wide);
    tls.addressOfCallBacks = *Read(d, tls_directory::kAddressOfCallBacks, wide);
    tls.sizeOfZeroFill = *Read(d, tls_directory::kSizeOfZeroFill.In(wide));
    tls.characteristics = *Read(d, tls_directory::kCharacteristics.In(wide));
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
        // The sum is kept in 64 bits so that an array near the top of the address range fails the
        // check below instead of wrapping to a low RVA. With 8-byte slots, entry 2 of an array at
        // 0x3000 is at 0x3010.
        const std::uint64_t rva = *array + i * tls_callback::kAddress.Size(wide);
        const auto callback = rva <= 0xFFFFFFFFu ? reader.Pointer(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!callback) {
            AddNote(tls.notes,
                    "the callback array at 0x" + HexDwordText(*array) + " runs out of the file before its zero entry");
            break;
        }
        // The zero entry ends the array and is not stored.
        if (*callback == 0) break;
        tls.callbacks.push_back(*callback);
    }
    return tls;
}

}  // namespace core
